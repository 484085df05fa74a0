/*
 * Evaluates and samples rough diffuse reflection, and passes bump, displacement and emission on to
 * shared helpers. The constructor normalises the parameters, and the later const calls rely on
 * that. Directions are drawn with a plain cosine distribution that ignores roughness, so roughness
 * shows only in evaluateBSDF, and scatterSingleFreq and scatterPDF have to agree on the normal
 * they use.
 */
#include "materials/OrenNayar.h"
#include "materials/HitTexCoords.h"

#include "geometry/FullHitInfo.h"
#include "materials/ConstantSpectrumMatParameter.h"
#include "materials/GeometrySampling.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float RECIP_PI = 0.318309873f;
}

OrenNayar::OrenNayar(const std::vector<TextureUnit*>& textures_, const Reference<SpectrumMatParameter>& albedo_,
                     const Reference<ScalarMatParameter>& sigma_, const Reference<DisplaceMatParameter>& bump_,
                     const Reference<DisplaceMatParameter>& displacement_,
                     const Reference<SpectrumMatParameter>& base_emission_,
                     const Reference<SpectrumMatParameter>& emission_, unsigned int layer_)
    : Material(textures_, 2)
    , albedo(albedo_)
    , sigma(sigma_)
    , bump(bump_)
    , displacement(displacement_)
    , base_emission(base_emission_)
    , emission(emission_)
    , layer(layer_)
{
	// evaluateBSDF and isTextureUsedDirectly use sigma without a null test, so a missing one has
	// to be refused here.
	checkParameterIsNonNull(sigma, "sigma");
	if(base_emission.nonNull() && !dynamic_cast<const ConstantSpectrumMatParameter*>(base_emission.getPointer()))
		throw MaterialExcep("Base emission parameter must be constant, not shader or texture.");
	// With the albedo dropped, evaluateBSDF returns zero early and sampleEmissionProb returns 1.
	if(albedo.nonNull() && albedo->isZero())
		albedo = Reference<SpectrumMatParameter>();
}

OrenNayar::~OrenNayar() {}

void OrenNayar::evaluateBSDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
                             const Vec4f& l, const Vec4f& v, const SpectralVector& wavelengths, bool delta,
                             PolarisationVec& result) const
{
	// Only the sign of the product of both cosines and the size of l_ng matter below, so this
	// normal may face either way. A negative product means light and viewer are on opposite sides.
	const Vec4f& ng = hit.original_geometric_normal;
	const float l_ng = dot(l, ng);
	result.set(0.0f);
	if(delta || l_ng * dot(v, ng) < 0 || albedo.isNull())
		return;
	SpectralVector rho;
	albedo->eval(context, hit, *this, binding, l, v, wavelengths, rho);
	float s = sigma->eval(context, hit, *this, binding, texCoordsForHit(hit));
	if(!(s >= 0))
		s = 0;
	// A negative or NaN sigma is 0 by now, which gives a = 1 and b = 0: plain Lambertian
	// reflection.
	const float s2 = s * s;
	const Vec4f& ns = hit.shading_normal;
	const float cos_i = dot(l, ns), cos_o = dot(v, ns);
	// Past this test both cosines are positive, so the division by the larger one is defined and
	// cos_i / l_ng cannot be 0 / 0.
	if(cos_i <= 0 || cos_o <= 0)
		return;
	const float a = 1 - 0.5f * s2 / (s2 + 0.330000013f);
	const float b = 0.449999988f * s2 / (s2 + 0.0900000036f);
	const Vec4f t = hit.shading_basis.getColumn(0), bt = hit.shading_basis.getColumn(1);
	// The dot product within the tangent plane is sin_i * sin_o * cos(azimuth difference);
	// dividing by the larger cosine gives the sin * tan term of the model. Two directions at 45
	// degrees with the same azimuth give 0.5 / 0.707 = 0.707.
	const float c = std::max(0.0f, dot(l, t) * dot(v, t) + dot(l, bt) * dot(v, bt)) / std::max(cos_i, cos_o);
	// Trades the cosine about the geometric normal for the one about the shading normal. The ratio
	// grows without bound at grazing light, hence the limit: 0.8 / 0.2 = 4 becomes 2.
	const float k = std::min(std::fabs(cos_i / l_ng), 2.0f);
	// For sigma = 0.3, a is 0.893 and b is 0.225; with c = 0.707 and k = 1, f is 1.052 / pi =
	// 0.335.
	const float f = (a + b * c) * k * RECIP_PI;
	// Since f is not negative, this amounts to limiting rho to [0, 1].
	for(int i = 0; i < 8; ++i)
		result[i] = std::max(std::min(f, f * rho[i]), 0.0f);
}

bool OrenNayar::scatterSingleFreq(ThreadContext&, const float* samples, unsigned int, const FullHitInfo& hit,
                                  const MaterialBinding&, float, const Vec4f&, bool adjoint, bool& delta_out,
                                  Vec4f& sampled_dir_out) const
{
	delta_out = false;
	const Vec2<float> uv(samples[0], samples[1]);
	if(!adjoint)
		sampled_dir_out = GeometrySampling::sampleHemisphereCosineWeighted(hit.shading_basis, uv);
	else
		sampled_dir_out = GeometrySampling::sampleHemisphereCosineWeighted(
		    GeometrySampling::basisForNormal(hit.geometric_normal), uv);
	// The hemisphere about a tilted shading normal can reach below the geometric surface; such
	// directions are refused.
	return dot(sampled_dir_out, hit.geometric_normal) > 0;
}

float OrenNayar::scatterPDF(ThreadContext&, const FullHitInfo& hit, const MaterialBinding&, const Vec4f& d,
                            const Vec4f&, float, bool delta, bool adjoint) const
{
	if(delta)
		return 0;
	// The same choice of normal as in scatterSingleFreq; changing one alone would make the density
	// wrong for the sampled directions.
	const Vec4f& n = adjoint ? hit.geometric_normal : hit.shading_normal;
	return std::max(dot(n, d), 0.0f) * RECIP_PI;
}

void OrenNayar::evaluateBump(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
                             const TexCoordEvaluator& tex_coords, float& height, float& d_du, float& d_dv) const
{
	calcBump(bump, context, hit, binding, tex_coords, height, d_du, d_dv);
}

float OrenNayar::evaluateDisplacement(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
                                      const TexCoordEvaluator& tex_coords) const
{
	return calcDisplacement(displacement, context, hit, binding, tex_coords);
}

float OrenNayar::luminanceUpperBound() const
{
	// Needs no hit, because the constructor admits only a constant base emission.
	return emissionLuminanceBound(base_emission);
}

void OrenNayar::getEmittedSpectralRadiance(ThreadContext& context, const FullHitInfo& hit,
                                           const MaterialBinding& binding, const Vec4f& dir,
                                           const SpectralVector& wavelengths, SpectralVector& radiance_out,
                                           unsigned int& layer_out) const
{
	calcEmittedSpectralRadiance(context, hit, binding, dir, wavelengths, base_emission, emission, radiance_out);
	layer_out = layer;
}

bool OrenNayar::isTextureUsedDirectly(unsigned int i) const
{
	return (albedo.nonNull() && albedo->isTextureUsedDirectly(i)) || sigma->isTextureUsedDirectly(i) ||
	       (bump.nonNull() && bump->isTextureUsedDirectly(i)) ||
	       (displacement.nonNull() && displacement->isTextureUsedDirectly(i)) ||
	       (base_emission.nonNull() && base_emission->isTextureUsedDirectly(i)) ||
	       (emission.nonNull() && emission->isTextureUsedDirectly(i));
}
