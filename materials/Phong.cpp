/*
 * Samples, evaluates and gives densities for a half-vector lobe over a diffuse base, and passes
 * bump, displacement and emission on to inherited helpers. The constructor validates the inputs
 * and fetches the tables; the other methods only read members. scatterSingleFreq picks a lobe with
 * sampleDiffuseProb, and scatterPDF weights the two lobe densities by that same probability.
 * evaluateBSDF takes its exponent from the same helper, so a change to the exponent or the lobe
 * choice has to reach all three.
 */
#include "materials/Phong.h"

#include "geometry/FullHitInfo.h"
#include "materials/ComplexIOR.h"
#include "materials/ComplexIORDataSet.h"
#include "materials/ComplexIORExcep.h"
#include "materials/ConstantSpectrumMatParameter.h"
#include "materials/GeometrySampling.h"
#include "materials/HitTexCoords.h"
#include "materials/PhongEnergyManager.h"
#include "spectral/MatUtils.h"
#include "spectral/SpectrumGraph.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float RECIP_PI = 0.318309873f;
}

Phong::Phong(const std::vector<TextureUnit*>& textures_, const Reference<SpectrumMatParameter>& diffuse_albedo_,
             const Reference<SpectrumMatParameter>& specular_reflectivity_,
             const Reference<DisplaceMatParameter>& bump_, const Reference<DisplaceMatParameter>& displacement_,
             const Reference<ScalarMatParameter>& exponent_, const Reference<SpectrumMatParameter>& base_emission_,
             const Reference<SpectrumMatParameter>& emission_, unsigned int layer_, const std::string& nk_data_,
             float fresnel_scale_, float ior_, bool use_energy_compensation_, bool use_diffuse_factor_,
             float max_diffuse_albedo_, PrintOutput& print_output, const std::string& cache_dir)
    : Material(textures_, 3)
    , diffuse_albedo(diffuse_albedo_)
    , specular_reflectivity(specular_reflectivity_)
    , exponent(exponent_)
    , bump(bump_)
    , displacement(displacement_)
    , base_emission(base_emission_)
    , emission(emission_)
    , layer(layer_)
    , fresnel_scale(fresnel_scale_)
    , ior(ior_)
    , specular_only(false)
    , nk_data(nk_data_)
    , nk_data_set(nullptr)
    , energy_compensation_curve(nullptr)
    , diffuse_factor_curve(nullptr)
    , use_energy_compensation(use_energy_compensation_)
    , use_diffuse_factor(use_diffuse_factor_)
    , max_diffuse_albedo(max_diffuse_albedo_)
{
	// Must come first: the checks below and the later evaluations dereference exponent without a
	// null test.
	checkParameterIsNonNull(exponent, "exponent");
	if(base_emission.nonNull() && !dynamic_cast<const ConstantSpectrumMatParameter*>(base_emission.getPointer()))
		throw MaterialExcep("Base emission parameter must be constant, not shader or texture.");
	// The negated comparison also rejects NaN, which a plain ior < 1 would let through.
	if(!(ior >= 1))
		throw MaterialExcep("Phong: ior must be >= 1");
	if(!(fresnel_scale >= 0 && fresnel_scale <= 1))
		throw MaterialExcep("Phong: fresnel_scale must be in range [0, 1]");
	// A negative exponent makes the lobe's density negative or NaN.
	if(exponent->isConstant() && !(exponent->constantEval() >= 0))
		throw MaterialExcep("Phong: exponent must be >= 0");
	if(!nk_data.empty())
	{
		if(!ComplexIOR::instance)
			throw MaterialExcep("ComplexIORExcep: complex refractive index data is not available.");
		try
		{
			nk_data_set = ComplexIOR::instance->getDataSet(nk_data);
		}
		catch(ComplexIORExcep& e)
		{
			throw MaterialExcep("ComplexIORExcep: " + e.what());
		}
	}
	// A zero albedo becomes a missing one before specular_only is derived, so no samples go to a
	// base that reflects nothing.
	if(diffuse_albedo.nonNull() && diffuse_albedo->isZero())
		diffuse_albedo = Reference<SpectrumMatParameter>();
	specular_only = diffuse_albedo.isNull() || nk_data_set != nullptr;

	PhongEnergyManager* tables = PhongEnergyManager::instance;
	// A varying exponent has no single table. Both curves then stay null, which means compensation
	// 1, diffuse factor 1 and, with a base, an even split between the lobes. The same holds when
	// no manager exists.
	if(tables && exponent->isConstant())
	{
		if(use_energy_compensation)
			energy_compensation_curve = tables->getEnergyGraph(cache_dir, exponent->constantEval(), print_output);
		// The conversion from float to double is exact, so equal exponents and indices give equal
		// keys.
		if(use_diffuse_factor && !specular_only)
			diffuse_factor_curve =
			    tables->getDiffuseFactorGraph(cache_dir, std::make_pair((double)exponent->constantEval(), (double)ior));
	}
}

Phong::~Phong() {}

float Phong::evalExponent(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding) const
{
	// The constructor can check only a constant exponent; a varying one may turn negative or NaN
	// at some hits and is caught here.
	const float e = exponent->eval(context, hit, *this, binding, texCoordsForHit(hit));
	return e >= 0 ? e : 0.0f;
}

float Phong::sampleDiffuseProb(const FullHitInfo& hit, const Vec4f& b) const
{
	if(specular_only)
		return 0;
	if(!diffuse_factor_curve)
		return 0.5f;
	// The curve is tabulated over sqrt(cos theta), hence the root. It holds 1 - E for a coat
	// reflectance E, so E = 0.3 at this viewing angle sends 70% of the samples to the base.
	return diffuse_factor_curve->getValueForWavelen(std::sqrt(std::fabs(dot(b, hit.shading_normal))));
}

Vec4f Phong::sampleHalfVector(const Vec2<float>& u, const Matrix4f& basis, float e)
{
	// Inverts the density (e + 1) / (2 pi) * cos^e over half vectors. For e = 99 and u.y = 0.5,
	// cos_theta is 0.5^0.01 = 0.9931, about 6.7 degrees from the normal; e = 0 gives a uniform
	// hemisphere.
	const float cos_theta = std::pow(u.y, 1 / (e + 1));
	const float phi = (float)(u.x * 6.2831853071795862);
	const float sin_theta = std::sqrt(std::max(0.0f, 1 - cos_theta * cos_theta));
	return basis.getColumn(0) * (sin_theta * std::cos(phi)) + basis.getColumn(1) * (sin_theta * std::sin(phi)) +
	       basis.getColumn(2) * cos_theta;
}

Vec4f Phong::sampleBeckmannDistribution(const Vec2<float>& u, const Matrix4f& basis, float m)
{
	// Solves 1 - u.x = exp(-tan^2(theta) / m^2). At u.x = 0.632 the logarithm is about -1, so
	// tan(theta) = m, or 5.7 degrees for m = 0.1. Unlike in sampleHalfVector, u.x sets the tilt
	// and u.y the azimuth.
	const float theta = std::atan(std::sqrt(-m * m * std::log(1 - u.x)));
	const float phi = (float)(u.y * 6.2831853071795862);
	const float s = std::sin(theta);
	return basis.getColumn(0) * (std::cos(phi) * s) + basis.getColumn(1) * (std::sin(phi) * s) +
	       basis.getColumn(2) * std::cos(theta);
}

float Phong::beckmannDistribtionPDF(const Vec4f& h, const Vec4f& n, float m)
{
	const float c = std::fabs(dot(h, n));
	const float tan_theta = std::sqrt(std::max(0.0f, 1 - c * c)) / c;
	const float m2 = m * m;
	// The distribution itself has c to the fourth power; the factor |h.n| cancels one of them.
	return std::exp(-tan_theta * tan_theta / m2) / (3.14159274f * m2 * c * c * c);
}

float Phong::ashikhminSpecularScatterPDF(const Vec4f& h, const Vec4f& n, float e, const Vec4f& k)
{
	// 0.159 is 1 / (2 pi), the lobe's normalisation. Dividing by 4|h.k| turns a density over half
	// vectors into one over the directions mirrored about them.
	return (float)((e + 1) * 0.15915494309189535 * std::pow(std::fabs(dot(h, n)), e) / (4 * std::fabs(dot(h, k))));
}

float Phong::ashikhminSpecularBSDFNonFresnelTerm(const Vec4f& h, const Vec4f& n, float e, const Vec4f& k1,
                                                 const Vec4f& k2)
{
	const float p = (float)std::pow((double)std::fabs(dot(h, n)), (double)e);
	// Away from the peak a sharp lobe ends here without reaching the division: 0.9^1000 is about
	// 1.7e-46.
	if(p < 1e-30f)
		return 0;
	const float m = std::max(std::fabs(dot(h, k1)) * std::max(std::fabs(dot(n, k1)), std::fabs(dot(n, k2))), 0.0f);
	// 25.13 is 8 pi. Using the larger of the two normal cosines keeps the term symmetric in k1 and
	// k2 when h lies halfway between them.
	return (float)(p * (e + 1) / (m * 25.132741228718345));
}

bool Phong::scatterSingleFreq(ThreadContext& context, const float* samples, unsigned int, const FullHitInfo& hit,
                              const MaterialBinding& binding, float, const Vec4f& d, bool, bool& delta_out,
                              Vec4f& sampled_dir_out) const
{
	delta_out = false;
	const Vec4f b = -d;
	// samples[0] only chooses the lobe; the other two place the direction. The strict comparison
	// means a probability of 0 does not pick the base even for a sample of exactly 0.
	if(samples[0] < sampleDiffuseProb(hit, b))
		sampled_dir_out =
		    GeometrySampling::sampleHemisphereCosineWeighted(hit.shading_basis, Vec2<float>(samples[1], samples[2]));
	else
	{
		const Vec4f h = sampleHalfVector(Vec2<float>(samples[1], samples[2]), hit.shading_basis,
		                                 evalExponent(context, hit, binding));
		sampled_dir_out = h * (2 * dot(b, h)) - b;
	}
	// A tilted shading basis or the mirroring about h can give a direction at or below the
	// geometric surface; false rejects it.
	return dot(sampled_dir_out, hit.geometric_normal) > 0;
}

void Phong::evaluateBSDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding, const Vec4f& a,
                         const Vec4f& b, const SpectralVector& wavelengths, bool delta, PolarisationVec& out) const
{
	const Vec4f& n = hit.shading_normal;
	const Vec4f& no = hit.original_geometric_normal;
	const float a_no = dot(a, no);
	// Lets through only pairs on the same side of the surface with a in front of the shading
	// normal. This also keeps a_no non-zero for the division below and a + b from vanishing, since
	// opposite vectors lie on opposite sides.
	if(delta || a_no * dot(b, no) <= 0 || dot(a, n) <= 0)
	{
		out.set(0.0f);
		return;
	}
	const float e = evalExponent(context, hit, binding);
	const Vec4f h = normalise(a + b);
	// Rounding may give slightly more than 1, which would make 1 - c_h negative below.
	const float c_h = std::min(dot(h, a), 1.0f);
	const float c_b = std::max(dot(b, n), 0.0f);
	// Compensation depends on the viewing direction alone; a b behind the shading normal reads the
	// grazing end of the table.
	const float k_e = energy_compensation_curve ? energy_compensation_curve->getValueForWavelen(std::sqrt(c_b)) : 1.0f;
	// Ratio of shading to geometric cosine, 1 where the normals agree. The cap limits the gain at
	// grazing light: 0.6 / 0.2 = 3 is cut to 2.
	const float s = std::min(std::fabs(dot(a, n) / a_no), 2.0f);
	const float spec = ashikhminSpecularBSDFNonFresnelTerm(h, n, e, a, b) * k_e;

	// The Fresnel source is chosen in this order: metal data, then a reflectivity, then the
	// dielectric index. The first two return without adding the diffuse base.
	if(nk_data_set)
	{
		SpectralVector nv, kv, f;
		nk_data_set->getNAndKForWavelengths(wavelengths, nv, kv);
		MatUtils::conductorFresnelReflectance(nv, kv, c_h, f);
		for(int i = 0; i < 8; ++i)
			out[i] = f[i] * spec * fresnel_scale * s;
		return;
	}
	if(specular_reflectivity.nonNull())
	{
		SpectralVector r;
		specular_reflectivity->eval(context, hit, *this, binding, a, b, wavelengths, r);
		const float t = 1 - c_h;
		const float t5 = t * t * t * t * t;
		for(int i = 0; i < 8; ++i)
		{
			// The clamp keeps the Schlick weight within [0, 1]. With r0 = 0.04 and c_h = 0.5, t5
			// is 0.03125 and the weight 0.04 + 0.96 * 0.03125 = 0.07.
			const float r0 = std::max(0.0f, std::min(1.0f, r[i]));
			out[i] = (r0 + (1 - r0) * t5) * spec * fresnel_scale * s;
		}
		return;
	}
	SpectralVector albedo;
	if(diffuse_albedo.nonNull())
		diffuse_albedo->eval(context, hit, *this, binding, a, b, wavelengths, albedo);
	else
		albedo.set(0.0f);
	const float df = diffuse_factor_curve ? diffuse_factor_curve->getValueForWavelen(std::sqrt(c_b)) : 1.0f;
	const float k_d = df * RECIP_PI * s;
	const float f = MatUtils::dielectricFresnelReflectance(1.0f, ior, c_h);
	const float coat = f * spec * fresnel_scale * s;
	for(int i = 0; i < 8; ++i)
		out[i] = coat + std::max(std::min(albedo[i] * k_d, max_diffuse_albedo * k_d), 0.0f);
}

float Phong::scatterPDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding, const Vec4f& a,
                        const Vec4f& b, float, bool delta, bool) const
{
	if(delta)
		return 0;
	const Vec4f& n = hit.shading_normal;
	const float e = evalExponent(context, hit, binding);
	const float c_a = std::max(dot(a, n), 0.0f);
	const Vec4f h = normalise(a + b);
	const float p_h = (float)std::pow((double)std::fabs(dot(n, h)), (double)e);
	const float p_d = sampleDiffuseProb(hit, b);
	// Sums both lobes whichever one produced a, as either could have. For a = b = n, e = 9 and p_d
	// = 0.5 this is 0.5 * 0.3183 + 0.5 * 10 * 0.15915 / 4 = 0.159 + 0.199 = 0.358.
	return p_d * c_a * RECIP_PI + (float)((1 - p_d) * (e + 1) * 0.15915494309189535 * p_h / (4 * std::fabs(dot(h, b))));
}

void Phong::evaluateBump(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
                         const TexCoordEvaluator& tex_coords, float& height, float& d_du, float& d_dv) const
{
	calcBump(bump, context, hit, binding, tex_coords, height, d_du, d_dv);
}

float Phong::evaluateDisplacement(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
                                  const TexCoordEvaluator& tex_coords) const
{
	return calcDisplacement(displacement, context, hit, binding, tex_coords);
}

float Phong::luminanceUpperBound() const
{
	// Needs no hit, because the constructor admits only a constant base emission.
	return emissionLuminanceBound(base_emission);
}

void Phong::getEmittedSpectralRadiance(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
                                       const Vec4f& dir, const SpectralVector& wavelengths,
                                       SpectralVector& radiance_out, unsigned int& layer_out) const
{
	layer_out = layer;
	calcEmittedSpectralRadiance(context, hit, binding, dir, wavelengths, base_emission, emission, radiance_out);
}

float Phong::sampleEmissionProb(ThreadContext&, const FullHitInfo&, const MaterialBinding&) const
{
	if(base_emission.isNull())
		return 0;
	// A zero albedo was cleared by the constructor, so such an emitter also gets 1.
	return diffuse_albedo.isNull() ? 1.0f : 0.6f;
}

bool Phong::isTextureUsedDirectly(unsigned int i) const
{
	// exponent alone goes without a null test, as the constructor requires it.
	return (diffuse_albedo.nonNull() && diffuse_albedo->isTextureUsedDirectly(i)) ||
	       (specular_reflectivity.nonNull() && specular_reflectivity->isTextureUsedDirectly(i)) ||
	       exponent->isTextureUsedDirectly(i) || (bump.nonNull() && bump->isTextureUsedDirectly(i)) ||
	       (displacement.nonNull() && displacement->isTextureUsedDirectly(i)) ||
	       (base_emission.nonNull() && base_emission->isTextureUsedDirectly(i)) ||
	       (emission.nonNull() && emission->isTextureUsedDirectly(i));
}
