/*
 * Samples, evaluates and gives the density of light scattered by a rough boundary between two
 * media. scatterSingleFreq draws a microfacet normal h, then picks reflection or refraction by
 * Fresnel reflectance. scatterPDF rebuilds h from the two directions and has to repeat the
 * sampler's roughness widening, indices and Fresnel term, whereas evaluateBSDF uses the unwidened
 * roughness from getAlphaB. The side of a direction is the sign of its dot product with the
 * original geometric normal, positive meaning outside; the shading normal serves the microfacet
 * terms.
 */
#include "materials/Translucent.h"

#include "geometry/FullHitInfo.h"
#include "materials/ConstantSpectrumMatParameter.h"
#include "materials/HitTexCoords.h"
#include "materials/Medium.h"
#include "materials/Phong.h"
#include "spectral/MatUtils.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float MIN_DOT_TERM_VALUE = 0;

// Smith shadowing for one direction (Beckmann, rational approximation).
double smithG1(const Vec4f& v, const Vec4f& n, double alpha)
{
	const double c = std::fabs(dot(v, n));
	// At normal incidence t is 0 and x infinite, so the result is 1; at grazing incidence t is
	// infinite and the result is 0. With alpha = 0.5 and t = 2, x is 1 and the result is 5.716 /
	// 5.853, about 0.977.
	const double t = std::sqrt(std::max(0.0, 1 - c * c)) / c;
	const double x = 1 / (alpha * t);
	if(x >= 1.6)
		return 1;
	return (3.535 * x + 2.181 * x * x) / (1 + 2.276 * x + 2.577 * x * x);
}

float fresnel(float n1, float n2, float c)
{
	// Rounding can push the dot product of two unit vectors just above 1. Callers pass an absolute
	// value, so no lower clamp is needed.
	return MatUtils::dielectricFresnelReflectance(n1, n2, std::min(c, 1.0f));
}
} // namespace

Translucent::Translucent(const std::vector<TextureUnit*>& textures_, const Reference<ScalarMatParameter>& exponent_,
                         const Medium* interior_medium_,
                         const Reference<SpectrumMatParameter>& absorption_layer_transmittance_,
                         const Reference<DisplaceMatParameter>& bump_,
                         const Reference<DisplaceMatParameter>& displacement_,
                         const Reference<SpectrumMatParameter>& base_emission_,
                         const Reference<SpectrumMatParameter>& emission_, unsigned int layer_)
    : Material(textures_, 3)
    , exponent(exponent_)
    , interior_medium(interior_medium_)
    , absorption_layer_transmittance(absorption_layer_transmittance_)
    , bump(bump_)
    , displacement(displacement_)
    , base_emission(base_emission_)
    , emission(emission_)
    , layer(layer_)
{
	checkParameterIsNonNull(exponent, "exponent");
	// luminanceUpperBound works from this parameter, and a texture parameter reports luminance 0,
	// which would be no bound.
	if(base_emission.nonNull() && !dynamic_cast<const ConstantSpectrumMatParameter*>(base_emission.getPointer()))
		throw MaterialExcep("Base emission parameter must be constant, not shader or texture.");
	// A negative exponent gives a NaN roughness.
	if(exponent->isConstant() && !(exponent->constantEval() >= 0))
		throw MaterialExcep("Translucent: exponent must be >= 0");
}

Translucent::~Translucent() {}

float Translucent::exteriorIOR(const FullHitInfo& hit) const
{
	// A hit without an exterior medium counts as index 1.
	return hit.exterior_medium ? hit.exterior_medium->IOR() : 1.0f;
}

float Translucent::getAlphaB(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding) const
{
	float e = exponent->eval(context, hit, *this, binding, texCoordsForHit(hit));
	// A textured exponent can be negative or NaN at a hit, which the constructor's check of
	// constants cannot catch. e = 0 gives a roughness of 1, e = 6 gives 0.5 and e = 198 gives 0.1.
	if(!(e >= 0))
		e = 0;
	return std::sqrt(2 / (e + 2));
}

Vec4f Translucent::recoverHalfvector(const FullHitInfo& hit, const Vec4f& a, const Vec4f& b, bool reflection) const
{
	if(reflection)
		return normalise(a + b);
	const bool a_outside = dot(a, hit.original_geometric_normal) > 0;
	const float n_a = a_outside ? exteriorIOR(hit) : interior_medium->IOR();
	const float n_b = a_outside ? interior_medium->IOR() : exteriorIOR(hit);
	// The negated, index-weighted sum of a and b, the same vector evaluateBSDF builds for
	// transmission. With index 1 outside and 1.5 inside, a = +z and b = -z give b + a / 1.5 = -z /
	// 3, hence h = +z, on the side of the lower index.
	return -normalise(b + a * (n_a / n_b));
}

// Needs at least three samples: two place h and the third picks the branch. On a false return
// sampled_dir_out may already have been written and must not be used.
bool Translucent::scatterSingleFreq(ThreadContext& context, const float* samples, unsigned int, const FullHitInfo& hit,
                                    const MaterialBinding& binding, float, const Vec4f& d, bool, bool& delta_out,
                                    Vec4f& sampled_dir_out) const
{
	delta_out = false;
	const Vec4f b = -d;
	const Vec4f& no = hit.original_geometric_normal;
	const float g_b = dot(b, no);
	const float n_out = exteriorIOR(hit), n_in = interior_medium->IOR();
	// n1 is the index on the side of b, n2 the one across the surface.
	const float n1 = g_b < 0 ? n_in : n_out, n2 = g_b < 0 ? n_out : n_in;
	// The factor runs from 1 at normal incidence to 1.2 at grazing: |b . n| = 0.25 gives 1.2 - 0.2
	// * 0.5 = 1.1. Change it here and in scatterPDF together, or the density stops matching the
	// samples.
	const float alpha_s = (float)((1.2 - 0.2 * std::sqrt((double)std::fabs(dot(b, hit.shading_normal)))) *
	                              getAlphaB(context, hit, binding));
	const Vec4f h = Phong::sampleBeckmannDistribution(Vec2<float>(samples[0], samples[1]), hit.shading_basis, alpha_s);
	const float f = fresnel(n1, n2, std::fabs(dot(h, b)));
	// Reflection is chosen with probability f, hence the factors f and 1 - f in scatterPDF. At
	// normal incidence between indices 1 and 1.5, f is 0.04, so samples[2] = 0.03 reflects and 0.5
	// refracts.
	if(samples[2] < f)
	{
		sampled_dir_out = h * (2 * dot(b, h)) - b;
		// A tilted h can mirror b through the geometric surface; such a sample is rejected.
		return dot(sampled_dir_out, no) * g_b > 0;
	}
	bool tir;
	MatUtils::refractInSurface(h, d, n1, n2, sampled_dir_out, tir);
	if(tir)
		return false;
	return dot(sampled_dir_out, no) * g_b < 0;
}

void Translucent::evaluateBSDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
                               const Vec4f& a, const Vec4f& b, const SpectralVector& wavelengths, bool,
                               PolarisationVec& out) const
{
	// The early returns below leave this zero as the result.
	out.set(0.0f);
	const Vec4f& no = hit.original_geometric_normal;
	const Vec4f& n = hit.shading_normal;
	const float g_a = dot(a, no), g_b = dot(b, no);
	const float n_out = exteriorIOR(hit), n_in = interior_medium->IOR();
	const float alpha_b = getAlphaB(context, hit, binding);
	const double g = smithG1(a, n, alpha_b) * smithG1(b, n, alpha_b);
	// Ratio of shading to geometric cosine for a, capped at 2 so that it cannot grow without limit
	// as a nears the geometric horizon.
	const float s = std::min(std::fabs(dot(a, n) / dot(a, hit.geometric_normal)), 2.0f);
	const float cos_term = std::max(MIN_DOT_TERM_VALUE, std::fabs(dot(a, n) * dot(b, n)));

	if(g_a * g_b >= 0)
	{
		const Vec4f h = normalise(a + b);
		const float n1 = g_a < 0 ? n_in : n_out, n2 = g_a < 0 ? n_out : n_in;
		const float f = fresnel(n1, n2, std::fabs(dot(h, a)));
		const float h_n = dot(h, n);
		if(h_n <= 0)
			return;
		// The density of h includes its cosine to n; dividing by it leaves the bare microfacet
		// distribution.
		const float dist = Phong::beckmannDistribtionPDF(h, n, alpha_b) / std::fabs(h_n);
		if(dist < 1e-30f)
			return;
		out.set((float)(f * g * dist * s / (4 * cos_term)));
		return;
	}
	const float n_a = g_a > 0 ? n_out : n_in, n_b = g_a > 0 ? n_in : n_out;
	const Vec4f h = -normalise(a * n_a + b * n_b);
	const float h_b = dot(h, b), h_a = dot(h, a);
	const float f = fresnel(n_b, n_a, std::fabs(h_b));
	const float dist = Phong::beckmannDistribtionPDF(h, n, alpha_b) / std::fabs(dot(h, n));
	if(dist < 1e-30f || h_b * h_a >= 0)
		return;
	// h_a and h_b have opposite signs here, so this has the magnitude of root in scatterPDF. That
	// square and n_a * n_a cancel when the value is divided by the density.
	const double denom_root = (double)n_b * h_b + (double)n_a * h_a;
	const double num = (double)s * std::fabs((double)h_b * h_a) * n_a * n_a * (1 - f) * g * dist;
	out.set((float)(num / (denom_root * denom_root * cos_term)));
	// Applies to transmitted light, not to reflection. The clamp keeps the layer from amplifying
	// light or making it negative.
	if(absorption_layer_transmittance.nonNull())
	{
		SpectralVector t;
		absorption_layer_transmittance->eval(context, hit, *this, binding, a, b, wavelengths, t);
		for(int i = 0; i < 8; ++i)
			out[i] *= std::max(0.0f, std::min(1.0f, t[i]));
	}
}

float Translucent::scatterPDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
                              const Vec4f& a, const Vec4f& b, float, bool delta, bool) const
{
	if(delta)
		return 0;
	const Vec4f& no = hit.original_geometric_normal;
	const bool transmission = dot(a, no) * dot(b, no) < 0;
	const Vec4f h = recoverHalfvector(hit, a, b, !transmission);
	const float alpha_s = (float)((1.2 - 0.2 * std::sqrt((double)std::fabs(dot(b, hit.shading_normal)))) *
	                              getAlphaB(context, hit, binding));
	const float p = Phong::beckmannDistribtionPDF(h, hit.shading_normal, alpha_s);
	const float n_out = exteriorIOR(hit), n_in = interior_medium->IOR();
	const bool b_inside = dot(b, no) < 0;
	const float n1 = b_inside ? n_in : n_out, n2 = b_inside ? n_out : n_in;
	const float f = fresnel(n1, n2, std::fabs(dot(b, h)));
	const float h_a = std::fabs(dot(h, a)), h_b = std::fabs(dot(h, b));
	if(transmission)
	{
		// No refraction through h joins a and b when they lie on the same side of the microfacet.
		if(dot(h, a) * dot(h, b) >= 0)
			return 0;
		// Part of the change of variables from h to a. At normal incidence with b inside (1.5) and
		// a outside (1), root is 0.5 and the factor n2 * n2 * h_a / (root * root) is 4.
		const float root = n1 * h_b - n2 * h_a;
		return (1 - f) * p * n2 * n2 * h_a / (root * root);
	}
	// Dividing by 4 * h_a converts the density over h into one over the mirrored direction.
	return f * p / (4 * h_a);
}

void Translucent::evaluateBump(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
                               const TexCoordEvaluator& tex_coords, float& height, float& d_du, float& d_dv) const
{
	calcBump(bump, context, hit, binding, tex_coords, height, d_du, d_dv);
}

float Translucent::evaluateDisplacement(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
                                        const TexCoordEvaluator& tex_coords) const
{
	return calcDisplacement(displacement, context, hit, binding, tex_coords);
}

float Translucent::luminanceUpperBound() const
{
	return emissionLuminanceBound(base_emission);
}

void Translucent::getEmittedSpectralRadiance(ThreadContext& context, const FullHitInfo& hit,
                                             const MaterialBinding& binding, const Vec4f& dir,
                                             const SpectralVector& wavelengths, SpectralVector& radiance_out,
                                             unsigned int& layer_out) const
{
	layer_out = layer;
	calcEmittedSpectralRadiance(context, hit, binding, dir, wavelengths, base_emission, emission, radiance_out);
}

bool Translucent::isTextureUsedDirectly(unsigned int i) const
{
	// exponent needs no null test because the constructor requires it; the others are optional. A
	// new texture-capable parameter has to be added here as well.
	return (absorption_layer_transmittance.nonNull() && absorption_layer_transmittance->isTextureUsedDirectly(i)) ||
	       exponent->isTextureUsedDirectly(i) || (bump.nonNull() && bump->isTextureUsedDirectly(i)) ||
	       (displacement.nonNull() && displacement->isTextureUsedDirectly(i)) ||
	       (base_emission.nonNull() && base_emission->isTextureUsedDirectly(i)) ||
	       (emission.nonNull() && emission->isTextureUsedDirectly(i));
}
