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

class TavrinConstantWavelengthDependentParam final : public TavrinWavelengthDependentParam
{
public:
	Reference<TavrinSpectrum> spectrum;
};

class TavrinTextureWavelengthDependentParam final : public TavrinWavelengthDependentParam
{
public:
	uint32_t texture_index = 0;
};

class TavrinShaderWavelengthDependentParam final : public TavrinWavelengthDependentParam
{
public:
	std::string shader;
};

class TavrinConstantWavelengthIndependentParam final : public TavrinWavelengthIndependentParam
{
public:
	double value = 0;
};

class TavrinTextureWavelengthIndependentParam final : public TavrinWavelengthIndependentParam
{
public:
	uint32_t texture_index = 0;
};

class TavrinShaderWavelengthIndependentParam final : public TavrinWavelengthIndependentParam
{
public:
	std::string shader;
};

class TavrinConstantDisplacementParam final : public TavrinDisplacementParam
{
public:
	double value = 0;
};

class TavrinTextureDisplacementParam final : public TavrinDisplacementParam
{
public:
	uint32_t texture_index = 0;
};

class TavrinShaderDisplacementParam final : public TavrinDisplacementParam
{
public:
	std::string shader;
};

} // namespace Tavrin
