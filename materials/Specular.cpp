/*
 * Implements mirrors, glass interfaces and thin panes as pure delta scattering. scatterSingleFreq
 * picks reflection or transmission with the reflectance as the probability, scatterPDF returns the
 * probability of the branch that a pair of directions belongs to, and evaluateBSDF returns that
 * branch's value. The latter two recover the branch from whether the directions lie on the same
 * side of original_geometric_normal, so scatterSingleFreq accepts only directions that pass the
 * same test. Emission, bump and displacement go through common helper functions.
 */
#include "materials/Specular.h"

#include "geometry/FullHitInfo.h"
#include "materials/ConstantSpectrumMatParameter.h"
#include "materials/Medium.h"
#include "spectral/MatUtils.h"
#include "spectral/SampleServerWrapper.h"

#include <algorithm>
#include <cmath>

namespace
{
// Unit vector along (1, 1, 1). A pane's two faces have opposite normals, so at most one has a
// positive dot product with it and the pane's losses are not applied twice.
const Vec4f ARCH_FACE(0.577350269f, 0.577350269f, 0.577350269f, 0);

float fresnel(float n1, float n2, float c)
{
	// Rounding can push the dot product of two unit vectors just past 1, so it is capped before
	// use as a cosine.
	return MatUtils::dielectricFresnelReflectance(n1, n2, std::min(c, 1.0f));
}
} // namespace

Specular::Specular(const std::vector<TextureUnit*>& textures_, bool transparent_, const Medium* interior_medium_,
                   const Reference<SpectrumMatParameter>& absorption_layer_transmittance_,
                   const Reference<DisplaceMatParameter>& bump_, const Reference<DisplaceMatParameter>& displacement_,
                   const Reference<SpectrumMatParameter>& base_emission_,
                   const Reference<SpectrumMatParameter>& emission_, unsigned int layer_, bool arch_glass_,
                   std::unique_ptr<InterpolatedTable> tabulated_external_reflection_,
                   std::unique_ptr<InterpolatedTable> tabulated_internal_reflection_,
                   std::unique_ptr<InterpolatedTable> tabulated_transmission_)
    : Material(textures_, 1)
    , interior_medium(interior_medium_)
    , transparent(transparent_)
    , absorption_layer_transmittance(absorption_layer_transmittance_)
    , bump(bump_)
    , displacement(displacement_)
    , base_emission(base_emission_)
    , emission(emission_)
    , layer(layer_)
    , arch_glass(arch_glass_)
    , arch_glass_thickness(0.02f)
    , tabulated_external_reflection(std::move(tabulated_external_reflection_))
    , tabulated_internal_reflection(std::move(tabulated_internal_reflection_))
    , tabulated_transmission(std::move(tabulated_transmission_))
{
	// Null is accepted. Otherwise the value must not vary over the surface, because
	// luminanceUpperBound has no hit at which to evaluate it.
	if(base_emission.nonNull() && !dynamic_cast<const ConstantSpectrumMatParameter*>(base_emission.getPointer()))
		throw MaterialExcep("Base emission parameter must be constant, not shader or texture.");
}

Specular::~Specular() {}

bool Specular::dispersive() const
{
	return transparent && interior_medium->dispersive();
}

float Specular::exteriorIOR(const FullHitInfo& hit) const
{
	return hit.exterior_medium ? hit.exterior_medium->IOR() : 1.0f;
}

// Reads interior_medium whether or not the surface is transparent, and scatterSingleFreq calls
// this before looking at transparent, so a mirror needs a medium too.
float Specular::getIORForWavelen(float wavelength) const
{
	// Cauchy's law is applied in micrometres: an IOR of 1.5 and a B coefficient of 0.004 at 500 nm
	// give 1.5 + 0.004 / 0.25 = 1.516.
	const float mu = wavelength * 0.001f;
	return std::max(interior_medium->IOR() + interior_medium->cauchyBCoeff() / (mu * mu), 1.0f);
}

float Specular::reflectance(float cos_theta, float n1, float n2)
{
	return fresnel(n1, n2, cos_theta);
}

float Specular::archGlassReflectance(float c) const
{
	const float n = interior_medium->IOR();
	const float r1 = fresnel(1, n, c);
	// Snell's law gives the cosine inside the glass; with n at least 1 the root's argument cannot
	// go negative.
	const float cos_t = std::sqrt(1 - (1 / n) * (1 / n) * (1 - c * c));
	const float r2 = fresnel(n, 1, cos_t);
	// Light that enters, reflects off the back and leaves through the front joins the front
	// reflection. At normal incidence with n = 1.5 this is 0.04 + 0.96 * 0.04 * 0.96 = 0.0769.
	return r1 + (1 - r1) * r2 * (1 - r2);
}

void Specular::archGlassTransmittance(ThreadContext& context, const Vec4f& pos, const Vec4f& normal, const Vec4f& dir,
                                      float, const SpectralVector& wavelengths, SpectralVector& out) const
{
	const float c = std::fabs(dot(normal, dir));
	const float n = interior_medium->IOR();
	const float t1 = 1 - fresnel(1, n, c);
	const float cos_t = std::sqrt(1 - (1 / n) * (1 / n) * (1 - c * c));
	SpectralVector tau;
	// The refracted ray crosses the pane at a slant, which lengthens its path: 45 degrees with n =
	// 1.5 gives 0.02 / 0.882 = 0.0227.
	interior_medium->transmittance(context, pos, dir, arch_glass_thickness / cos_t, wavelengths, tau);
	const float r2 = fresnel(n, 1, cos_t);
	// The denominator sums the geometric series of internal round trips, each worth r2^2 tau^2.
	// Without absorption, reflectances of 0.04 give 0.96 * 0.96 / 0.9984 = 0.923.
	for(int i = 0; i < 8; ++i)
		out[i] = t1 * tau[i] * (1 - r2) / (1 - r2 * r2 * tau[i] * tau[i]);
}

bool Specular::scatterSingleFreq(ThreadContext&, const float* samples, unsigned int, const FullHitInfo& hit,
                                 const MaterialBinding&, float wavelength, const Vec4f& d, bool, bool& delta_out,
                                 Vec4f& sampled_dir_out) const
{
	// Set before the first return, so it holds even when the scatter fails.
	delta_out = true;
	const Vec4f b = -d;
	const float g_b = dot(b, hit.original_geometric_normal);
	const float n_int = getIORForWavelen(wavelength), n_out = exteriorIOR(hit);
	// A non-negative g_b means arrival from the exterior; n1 is the index on the arrival side and
	// n2 the one beyond.
	const float n1 = g_b >= 0 ? n_out : n_int, n2 = g_b >= 0 ? n_int : n_out;
	const Vec4f& n = hit.shading_normal;
	const float c_b = dot(b, n);
	// A shading normal can face away from the arriving ray even where the geometry does not; the
	// formulas below need a positive cosine.
	if(c_b <= 0)
		return false;
	const bool arch_face = dot(ARCH_FACE, hit.original_geometric_normal) > 0;
	float r;
	if(arch_glass)
		r = arch_face ? (transparent ? archGlassReflectance(c_b) : 1.0f) : 0.0f;
	else
		r = transparent ? fresnel(n1, n2, c_b) : 1.0f;
	// The strict comparison means r = 0 never reflects and r = 1 reflects for each sample below 1.
	// With r = 0.04, a sample of 0.03 reflects and 0.05 transmits.
	if(r > samples[0])
	{
		sampled_dir_out = d + n * (2 * c_b);
		// A tilted shading normal can send the reflection through the real surface. Such a
		// direction would count as transmission in scatterPDF and evaluateBSDF, so it is refused.
		return g_b * dot(sampled_dir_out, hit.original_geometric_normal) >= 0;
	}
	if(arch_glass)
	{
		// Bending at the pane's two parallel interfaces cancels out, so the direction is
		// unchanged.
		sampled_dir_out = d;
		return true;
	}
	bool tir;
	MatUtils::refractInSurface(n, d, n1, n2, sampled_dir_out, tir);
	if(tir)
		return false;
	// The mirror image of the reflection test: a refracted direction must end on the other side.
	return g_b * dot(sampled_dir_out, hit.original_geometric_normal) < 0;
}

void Specular::evaluateBSDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
                            const Vec4f& a, const Vec4f& b, const SpectralVector& wavelengths, bool delta,
                            PolarisationVec& out) const
{
	if(!delta)
	{
		out.set(0.0f);
		return;
	}
	const Vec4f& no = hit.original_geometric_normal;
	const float g_a = dot(a, no), g_b = dot(b, no);
	const bool transmission = g_a * g_b < 0;
	const float n_out = exteriorIOR(hit), n_int = interior_medium->IOR();
	const float n1 = g_a >= 0 ? n_out : n_int, n2 = g_a >= 0 ? n_int : n_out;
	const float c = std::fabs(dot(a, hit.shading_normal));
	// A delta lobe is divided by the cosine so that the cosine in the rendering equation cancels:
	// f = 0.04 at g_a = 0.5 gives 0.08.
	const float inv_ga = 1.0f / std::fabs(g_a);
	if(arch_glass)
	{
		if(dot(ARCH_FACE, no) > 0)
		{
			if(transmission)
			{
				SpectralVector t;
				archGlassTransmittance(context, hit.hitpos, hit.geometric_normal, a, 0, wavelengths, t);
				for(int i = 0; i < 8; ++i)
					out[i] = t[i] * inv_ga;
			}
			else
				out.set(archGlassReflectance(c) * inv_ga);
		}
		else
			out.set(transmission ? inv_ga : 0.0f);
		return;
	}
	const float f = fresnel(n1, n2, c);
	if(!transmission)
	{
		out.set(f * inv_ga);
		return;
	}
	out.set((1 - f) * inv_ga);
	// Reached by transmission only, since reflection has already returned; the clamp to [0, 1]
	// keeps the layer from adding energy.
	if(absorption_layer_transmittance.nonNull())
	{
		SpectralVector t;
		absorption_layer_transmittance->eval(context, hit, *this, binding, a, b, wavelengths, t);
		for(int i = 0; i < 8; ++i)
			out[i] *= std::max(0.0f, std::min(1.0f, t[i]));
	}
}

float Specular::scatterPDF(ThreadContext&, const FullHitInfo& hit, const MaterialBinding&, const Vec4f& a,
                           const Vec4f& b, float wavelength, bool delta, bool) const
{
	if(!delta)
		return 0;
	// An opaque surface leaves scatterSingleFreq no choice on either kind of face, so its one
	// outcome has probability 1.
	if(!transparent)
		return 1;
	const Vec4f& no = hit.original_geometric_normal;
	const float g_a = dot(a, no), g_b = dot(b, no);
	const float n_int = getIORForWavelen(wavelength), n_out = exteriorIOR(hit);
	// b is the reversed arrival direction, so the indices and cosine repeat those behind the
	// choice in scatterSingleFreq.
	const float n1 = g_b >= 0 ? n_out : n_int, n2 = g_b >= 0 ? n_int : n_out;
	const float c = std::fabs(dot(b, hit.shading_normal));
	float f;
	if(arch_glass)
		f = dot(ARCH_FACE, no) > 0 ? archGlassReflectance(c) : 0.0f;
	else
		f = fresnel(n1, n2, c);
	return g_a * g_b < 0 ? 1 - f : f;
}

void Specular::microStructureScatter(ThreadContext&, SampleServerWrapper& samples, const FullHitInfo& hit,
                                     const MaterialBinding&, const std::vector<float>&, const Vec4f& d, Vec4f& dir_out,
                                     std::vector<Vec2<float>>& coefficients, float& prob_out) const
{
	const Vec4f b = -d;
	const Vec4f& ng = hit.geometric_normal;
	const float g_b = dot(b, hit.original_geometric_normal);
	// The same Cauchy formula fixed at 0.55 micrometres (0.55^2 = 0.3025), so one index and one
	// direction serve all the wavelengths.
	const float n_int = std::max(interior_medium->IOR() + interior_medium->cauchyBCoeff() / 0.3025f, 1.0f);
	const float n_out = exteriorIOR(hit);
	const float n1 = g_b >= 0 ? n_out : n_int, n2 = g_b >= 0 ? n_int : n_out;
	float r_s, r_p, t_s, t_p;
	MatUtils::dielectricAmplitudeReflectionAndTransmissionCoefficients(n1, n2, std::fabs(g_b), r_s, r_p, t_s, t_p);
	// Unpolarised reflectance is the mean of the squared amplitudes: magnitudes of 0.2 and 0.2
	// give 0.04. It is also the branch probability reported in prob_out.
	const float r = (r_s * r_s + r_p * r_p) * 0.5f;
	if(samples.nextSample() < r)
	{
		dir_out = d - ng * (2 * dot(d, ng));
		// Overwrites the existing elements without resizing, so the caller must size coefficients
		// beforehand.
		std::fill(coefficients.begin(), coefficients.end(), Vec2<float>(r_s, r_p));
		prob_out = r;
	}
	else
	{
		bool tir;
		MatUtils::refractInSurface(ng, d, n1, n2, dir_out, tir);
		std::fill(coefficients.begin(), coefficients.end(), Vec2<float>(t_s, t_p));
		prob_out = 1 - r;
	}
}

void Specular::evaluateBump(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
                            const TexCoordEvaluator& tex_coords, float& height, float& d_du, float& d_dv) const
{
	calcBump(bump, context, hit, binding, tex_coords, height, d_du, d_dv);
}

float Specular::evaluateDisplacement(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
                                     const TexCoordEvaluator& tex_coords) const
{
	return calcDisplacement(displacement, context, hit, binding, tex_coords);
}

float Specular::luminanceUpperBound() const
{
	return emissionLuminanceBound(base_emission);
}

void Specular::getEmittedSpectralRadiance(ThreadContext& context, const FullHitInfo& hit,
                                          const MaterialBinding& binding, const Vec4f& dir,
                                          const SpectralVector& wavelengths, SpectralVector& radiance_out,
                                          unsigned int& layer_out) const
{
	layer_out = layer;
	calcEmittedSpectralRadiance(context, hit, binding, dir, wavelengths, base_emission, emission, radiance_out);
}

bool Specular::isTextureUsedDirectly(unsigned int i) const
{
	// Each optional parameter is checked for null before it is asked. A new parameter that reads
	// textures must be added here to be reported.
	return (absorption_layer_transmittance.nonNull() && absorption_layer_transmittance->isTextureUsedDirectly(i)) ||
	       (bump.nonNull() && bump->isTextureUsedDirectly(i)) ||
	       (displacement.nonNull() && displacement->isTextureUsedDirectly(i)) ||
	       (base_emission.nonNull() && base_emission->isTextureUsedDirectly(i)) ||
	       (emission.nonNull() && emission->isTextureUsedDirectly(i));
}
