/*
 * Plain data objects that hold materials as parsed, with no behaviour beyond their default values.
 * The scene parser fills textures first and the parameters after, since a texture parameter holds
 * an index into that list. Kinds that can emit derive from TavrinEmittingMaterial, while the blend
 * and null materials derive straight from the root and so carry no emission, bump or layer.
 */
#pragma once

#include "scene_model/TavrinParam.h"
#include "scene_model/TavrinTabulatedSpectralData.h"
#include "scene_model/TavrinTexture.h"
#include "utils/Reference.h"

#include <string>
#include <vector>

namespace Tavrin
{

// A material as written in a scene file. Texture parameters index textures.
class TavrinMaterial : public RefCounted
{
public:
	// Virtual, so that deleting a derived material through a base pointer also releases its
	// parameters and strings.
	virtual ~TavrinMaterial() {}

	// Order matters: a parameter with texture_index 1 means the second entry, so reordering
	// entries changes what the parameters refer to.
	std::vector<Reference<TavrinTexture>> textures;
};

// Parameters that the emitting kinds share.
class TavrinEmittingMaterial : public TavrinMaterial
{
public:
	Reference<TavrinDisplacementParam> bump;
	Reference<TavrinDisplacementParam> displacement;
	Reference<TavrinWavelengthDependentParam> base_emission;
	Reference<TavrinWavelengthDependentParam> emission;
	// The parser refuses a negative value; a scene that gives no layer leaves 0.
	int layer = 0;
};

class TavrinDiffuse final : public TavrinEmittingMaterial
{
public:
	Reference<TavrinWavelengthDependentParam> albedo;
	bool random_triangle_colours = false;
};

class TavrinDiffuseTransmitter final : public TavrinEmittingMaterial
{
public:
	Reference<TavrinWavelengthDependentParam> albedo;
};

class TavrinPhong final : public TavrinEmittingMaterial
{
public:
	Reference<TavrinWavelengthDependentParam> diffuse_albedo;
	Reference<TavrinWavelengthDependentParam> specular_reflectivity;
	Reference<TavrinWavelengthIndependentParam> exponent;
	double fresnel_scale = 1.0;
	double ior = 1.5;
	std::string nk_data;
};

class TavrinSpecular final : public TavrinEmittingMaterial
{
public:
	std::string internal_medium_name;
	bool transparent = true;
	Reference<TavrinWavelengthDependentParam> absorption_layer_transmittance;
	bool arch_glass = false;
	Reference<TavrinTabulatedSpectralData> tabulated_external_reflection_coefficient;
	Reference<TavrinTabulatedSpectralData> tabulated_internal_reflection_coefficient;
	Reference<TavrinTabulatedSpectralData> tabulated_transmission_coefficient;
};

class TavrinGlossyTransparent final : public TavrinEmittingMaterial
{
public:
	Reference<TavrinWavelengthIndependentParam> exponent;
	std::string internal_medium_name;
	Reference<TavrinWavelengthDependentParam> absorption_layer_transmittance;
};

class TavrinOrenNayar final : public TavrinEmittingMaterial
{
public:
	Reference<TavrinWavelengthDependentParam> albedo;
	Reference<TavrinWavelengthIndependentParam> sigma;
};

// Mixes the materials named a_name and b_name by blend (a step when step_blend).
class TavrinBlend final : public TavrinMaterial
{
public:
	// Kept as names: parsing a blend does not look up either material.
	std::string a_name;
	std::string b_name;
	Reference<TavrinDisplacementParam> blend;
	bool step_blend = false;
};

class TavrinNullMaterial final : public TavrinMaterial
{
};

} // namespace Tavrin
