#pragma once

#include "scene_model/TavrinSpectrum.h"
#include "utils/Reference.h"

#include <cstdint>
#include <string>

namespace Tavrin
{

// Material parameters: each kind is a constant, a texture lookup or a shader program.
// A parameter that the scene does not give is an empty Reference.

// Spectral parameter (albedo, emission, ...).
class TavrinWavelengthDependentParam : public RefCounted
{
public:
	virtual ~TavrinWavelengthDependentParam() {}
};

// Scalar parameter (exponent, sigma).
class TavrinWavelengthIndependentParam : public RefCounted
{
public:
	virtual ~TavrinWavelengthIndependentParam() {}
};

// Displacement parameter (bump, displacement, blend).
class TavrinDisplacementParam : public RefCounted
{
public:
	virtual ~TavrinDisplacementParam() {}
};

class TavrinConstantWavelengthDependentParam : public TavrinWavelengthDependentParam
{
public:
	Reference<TavrinSpectrum> spectrum;
};

class TavrinTextureWavelengthDependentParam : public TavrinWavelengthDependentParam
{
public:
	uint32_t texture_index = 0;
};

class TavrinShaderWavelengthDependentParam : public TavrinWavelengthDependentParam
{
public:
	std::string shader;
};

class TavrinConstantWavelengthIndependentParam : public TavrinWavelengthIndependentParam
{
public:
	double value = 0;
};

class TavrinTextureWavelengthIndependentParam : public TavrinWavelengthIndependentParam
{
public:
	uint32_t texture_index = 0;
};

class TavrinShaderWavelengthIndependentParam : public TavrinWavelengthIndependentParam
{
public:
	std::string shader;
};

class TavrinConstantDisplacementParam : public TavrinDisplacementParam
{
public:
	double value = 0;
};

class TavrinTextureDisplacementParam : public TavrinDisplacementParam
{
public:
	uint32_t texture_index = 0;
};

class TavrinShaderDisplacementParam : public TavrinDisplacementParam
{
public:
	std::string shader;
};

} // namespace Tavrin
