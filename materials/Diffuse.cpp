/*
 * Implements a matte reflecting surface with optional bump, displacement and emission. The value,
 * the sampler and the density must agree: directions are drawn with cosine weighting about one
 * normal, and scatterPDF reports the density about that same normal. Which normal it is depends on
 * the adjoint flag. Light is reflected only when both directions lie on the same side of the
 * geometric surface. A null albedo stands for black throughout.
 */
#include "materials/Diffuse.h"

#include "geometry/FullHitInfo.h"
#include "materials/ConstantSpectrumMatParameter.h"
#include "materials/GeometrySampling.h"
#include "spectral/Spectral.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float RECIP_PI = 0.318309873f;
}

Diffuse::Diffuse(const std::vector<TextureUnit*>& textures_, const Reference<SpectrumMatParameter>& albedo_,
                 const Reference<DisplaceMatParameter>& bump_, const Reference<DisplaceMatParameter>& displacement_,
                 const Reference<SpectrumMatParameter>& base_emission_,
                 const Reference<SpectrumMatParameter>& emission_, unsigned int layer_, bool random_triangle_colours_)
    : Material(textures_, 2)
    , albedo(albedo_)
    , random_triangle_colours(random_triangle_colours_)
    , bump(bump_)
    , displacement(displacement_)
    , base_emission(base_emission_)
    , emission(emission_)
    , layer(layer_)
{
	// A null base emission is allowed. The luminance bound is asked without a hit, so it needs a
	// base emission that does not vary over the surface.
	if(base_emission.nonNull() && !dynamic_cast<const ConstantSpectrumMatParameter*>(base_emission.getPointer()))
		throw MaterialExcep("Base emission parameter must be constant, not shader or texture.");
	// Dropping a zero albedo lets evaluateBSDF return early, and its textures are no longer
	// reported as used.
	if(albedo.nonNull() && albedo->isZero())
		albedo = Reference<SpectrumMatParameter>();
}

Diffuse::~Diffuse() {}

// Red takes one of 5 levels and green one of 13, so the colours repeat after 65 indices until the
// unsigned products wrap. Index 3 gives 21 % 5 = 1 and 27 % 13 = 1, that is red 0.14, green about
// 0.054 and blue 0.7.
Colour3<float> Diffuse::randomTriangleColour(uint32_t i)
{
	return Colour3<float>((float)((7u * i) % 5u) / 5.0f * 0.7f, (float)((9u * i) % 13u) / 13.0f * 0.7f, 0.7f);
}

void Diffuse::evaluateBSDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
                           const Vec4f& l, const Vec4f& v, const SpectralVector& wavelengths, bool delta,
                           PolarisationVec& result) const
{
	const float l_ng = dot(l, hit.original_geometric_normal);
	const float l_ns = dot(l, hit.shading_normal);
	// The product is positive only when both directions are on the same side, whichever way the
	// normal points. It also rules out l_ng = 0, by which k is divided below.
	if(delta || l_ng * dot(v, hit.original_geometric_normal) <= 0 || l_ns <= 0 || albedo.isNull())
	{
		result.set(0.0f);
		return;
	}
	SpectralVector reflectance;
	albedo->eval(context, hit, *this, binding, l, v, wavelengths, reflectance);
	// The triangle's colour takes the place of the albedo just evaluated. A null or zero albedo
	// has already returned black above, even with this option on.
	if(random_triangle_colours)
		Spectral::spectralReflectance(randomTriangleColour(hit.hit_info.sub_elem_index), wavelengths, reflectance);
	// Multiplied by the geometric cosine, k yields the shading cosine. Cosines of 0.8 (shading)
	// and 0.5 (geometric) give 1.6; with 0.1 for the geometric one the ratio would be 8 and is
	// held at 2, as it grows without bound towards grazing light.
	const float k = std::min(std::fabs(l_ns) / std::fabs(l_ng), 2.0f);
	const float m = k * RECIP_PI;
	// Equivalent to clamping the reflectance to [0, 1], so that the surface never reflects more
	// than m: a reflectance of 1.2 gives the same as 1.
	for(int i = 0; i < 8; ++i)
		result[i] = std::max(std::min(m, m * reflectance[i]), 0.0f);
}

bool Diffuse::scatterSingleFreq(ThreadContext&, const float* samples, unsigned int, const FullHitInfo& hit,
                                const MaterialBinding&, float, const Vec4f&, bool adjoint, bool& delta_out,
                                Vec4f& sampled_dir_out) const
{
	delta_out = false;
	const Vec2<float> uv(samples[0], samples[1]);
	// Keep this choice of normal in step with scatterPDF, or the reported density no longer
	// belongs to the sampled direction.
	if(!adjoint)
		sampled_dir_out = GeometrySampling::sampleHemisphereCosineWeighted(hit.shading_basis, uv);
	else
		sampled_dir_out = GeometrySampling::sampleHemisphereCosineWeighted(
		    GeometrySampling::basisForNormal(hit.geometric_normal), uv);
	// A hemisphere about the shading normal can dip below the geometric surface; such a direction
	// is reported as a failed sample.
	return dot(sampled_dir_out, hit.geometric_normal) > 0;
}

float Diffuse::scatterPDF(ThreadContext&, const FullHitInfo& hit, const MaterialBinding&, const Vec4f& d, const Vec4f&,
                          float, bool delta, bool adjoint) const
{
	// The sampler never produces a delta direction, so its density is 0.
	if(delta)
		return 0;
	const Vec4f& n = adjoint ? hit.geometric_normal : hit.shading_normal;
	// Cosine over pi: a direction 60 degrees from the normal has 0.5 / pi, about 0.159. The
	// density is not rescaled for samples that scatterSingleFreq rejects.
	return std::max(dot(n, d), 0.0f) * RECIP_PI;
}

void Diffuse::evaluateBump(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
                           const TexCoordEvaluator& tex_coords, float& height, float& d_du, float& d_dv) const
{
	calcBump(bump, context, hit, binding, tex_coords, height, d_du, d_dv);
}

float Diffuse::evaluateDisplacement(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
                                    const TexCoordEvaluator& tex_coords) const
{
	return calcDisplacement(displacement, context, hit, binding, tex_coords);
}

// Only the base emission enters the bound; the emission parameter is not consulted.
float Diffuse::luminanceUpperBound() const
{
	return emissionLuminanceBound(base_emission);
}

void Diffuse::getEmittedSpectralRadiance(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
                                         const Vec4f& dir, const SpectralVector& wavelengths,
                                         SpectralVector& radiance_out, unsigned int& layer_out) const
{
	calcEmittedSpectralRadiance(context, hit, binding, dir, wavelengths, base_emission, emission, radiance_out);
	layer_out = layer;
}

bool Diffuse::isTextureUsedDirectly(unsigned int i) const
{
	// A null parameter uses no texture, hence the test before each call.
	return (albedo.nonNull() && albedo->isTextureUsedDirectly(i)) ||
	       (bump.nonNull() && bump->isTextureUsedDirectly(i)) ||
	       (displacement.nonNull() && displacement->isTextureUsedDirectly(i)) ||
	       (base_emission.nonNull() && base_emission->isTextureUsedDirectly(i)) ||
	       (emission.nonNull() && emission->isTextureUsedDirectly(i));
}
