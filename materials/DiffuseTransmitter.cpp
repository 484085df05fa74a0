/*
 * Implements a thin matte sheet that passes light to its far side and reflects none. The value is
 * nonzero only for directions on opposite sides of the geometric surface, and the sampler and
 * density follow the same rule. Shading normals play no part, so the adjoint flag changes nothing
 * here, unlike in Diffuse. Bump, displacement and emission go through the shared Material helpers.
 */
#include "materials/DiffuseTransmitter.h"

#include "geometry/FullHitInfo.h"
#include "materials/ConstantSpectrumMatParameter.h"
#include "materials/GeometrySampling.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float RECIP_PI = 0.318309873f;
}

DiffuseTransmitter::DiffuseTransmitter(const std::vector<TextureUnit*>& textures_,
                                       const Reference<SpectrumMatParameter>& albedo_,
                                       const Reference<DisplaceMatParameter>& bump_,
                                       const Reference<DisplaceMatParameter>& displacement_,
                                       const Reference<SpectrumMatParameter>& base_emission_,
                                       const Reference<SpectrumMatParameter>& emission_, unsigned int layer_)
    : Material(textures_, 2)
    , albedo(albedo_)
    , bump(bump_)
    , displacement(displacement_)
    , base_emission(base_emission_)
    , emission(emission_)
    , layer(layer_)
{
	// Must come before the isZero call below, which dereferences the albedo. A missing albedo is
	// refused here, whereas Diffuse accepts one.
	checkParameterIsNonNull(albedo, "albedo");
	// Null passes; otherwise the emission must be the same everywhere, as the luminance bound is
	// asked without a hit.
	if(base_emission.nonNull() && !dynamic_cast<const ConstantSpectrumMatParameter*>(base_emission.getPointer()))
		throw MaterialExcep("Base emission parameter must be constant, not shader or texture.");
	// From here on a null albedo means black: evaluateBSDF returns 0 for it and
	// isTextureUsedDirectly skips it.
	if(albedo->isZero())
		albedo = Reference<SpectrumMatParameter>();
}

DiffuseTransmitter::~DiffuseTransmitter() {}

void DiffuseTransmitter::evaluateBSDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
                                      const Vec4f& l, const Vec4f& v, const SpectralVector& wavelengths, bool delta,
                                      PolarisationVec& result) const
{
	const Vec4f& ng = hit.original_geometric_normal;
	// Opposite sides give a negative product, and flipping the normal changes both factors, so its
	// orientation does not matter. Written as a negated comparison, the test also rejects NaN,
	// which ">= 0" would let through.
	if(delta || !(dot(l, ng) * dot(v, ng) < 0) || albedo.isNull())
	{
		result.set(0.0f);
		return;
	}
	SpectralVector a;
	albedo->eval(context, hit, *this, binding, l, v, wavelengths, a);
	// Clamps to [0, 1/pi], so no more light is passed than arrives. An albedo of 0.5 gives about
	// 0.159. No ratio of cosines is needed as in Diffuse, because only the geometric normal is
	// used.
	for(int i = 0; i < 8; ++i)
		result[i] = std::max(std::min(a[i] * RECIP_PI, RECIP_PI), 0.0f);
}

bool DiffuseTransmitter::scatterSingleFreq(ThreadContext&, const float* samples, unsigned int, const FullHitInfo& hit,
                                           const MaterialBinding&, float, const Vec4f&, bool, bool& delta_out,
                                           Vec4f& sampled_dir_out) const
{
	delta_out = false;
	// Draws a cosine-weighted direction around the geometric normal and negates it, so it leaves
	// on the side the normal points away from. The arrival direction is not read.
	sampled_dir_out = -GeometrySampling::sampleHemisphereCosineWeighted(
	    GeometrySampling::basisForNormal(hit.geometric_normal), Vec2<float>(samples[0], samples[1]));
	// There is no shading hemisphere that could cross the surface, so no sample is rejected here
	// as Diffuse does.
	return true;
}

float DiffuseTransmitter::scatterPDF(ThreadContext&, const FullHitInfo& hit, const MaterialBinding&, const Vec4f& d,
                                     const Vec4f& b, float, bool delta, bool) const
{
	const Vec4f& ng = hit.original_geometric_normal;
	// The same side test as in evaluateBSDF, so density and value vanish together for directions
	// on one side.
	if(delta || !(dot(d, ng) * dot(b, ng) < 0))
		return 0;
	// Sampled directions point against the normal, so their dot product is negative and the
	// absolute value restores the cosine. A dot product of -0.5 gives 0.5 / pi, about 0.159.
	return (float)(std::fabs((double)dot(d, hit.geometric_normal)) * 0.3183098861837907);
}

// The sheet's sampling and value read only geometric normals; its bump is reported as Diffuse reports it.
void DiffuseTransmitter::evaluateBump(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
                                      const TexCoordEvaluator& tex_coords, float& height, float& d_du,
                                      float& d_dv) const
{
	calcBump(bump, context, hit, binding, tex_coords, height, d_du, d_dv);
}

float DiffuseTransmitter::evaluateDisplacement(ThreadContext& context, const HitInfo& hit,
                                               const MaterialBinding& binding,
                                               const TexCoordEvaluator& tex_coords) const
{
	return calcDisplacement(displacement, context, hit, binding, tex_coords);
}

// The bound covers the base emission alone, even when an emission parameter is set.
float DiffuseTransmitter::luminanceUpperBound() const
{
	return emissionLuminanceBound(base_emission);
}

void DiffuseTransmitter::getEmittedSpectralRadiance(ThreadContext& context, const FullHitInfo& hit,
                                                    const MaterialBinding& binding, const Vec4f& dir,
                                                    const SpectralVector& wavelengths, SpectralVector& radiance_out,
                                                    unsigned int& layer_out) const
{
	calcEmittedSpectralRadiance(context, hit, binding, dir, wavelengths, base_emission, emission, radiance_out);
	// The layer is fixed at construction and reported whether or not the sheet emits.
	layer_out = layer;
}

bool DiffuseTransmitter::isTextureUsedDirectly(unsigned int i) const
{
	// The albedo needs its null test too, although the constructor demands one, because a zero
	// albedo is dropped there.
	return (albedo.nonNull() && albedo->isTextureUsedDirectly(i)) ||
	       (bump.nonNull() && bump->isTextureUsedDirectly(i)) ||
	       (displacement.nonNull() && displacement->isTextureUsedDirectly(i)) ||
	       (base_emission.nonNull() && base_emission->isTextureUsedDirectly(i)) ||
	       (emission.nonNull() && emission->isTextureUsedDirectly(i));
}
