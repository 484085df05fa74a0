/*
 * Supplies the shared behaviour of materials: a combined scatter step, UV set binding, helpers for
 * optional bump, displacement and emission parameters, and a numerical energy estimate. The
 * scatter step and the estimate follow the same order: sample a direction, evaluate the BSDF for
 * it, then ask for its density. The parameter helpers pass the material itself on to the parameter
 * and give a defined result when it is null.
 */
#include "materials/Material.h"

#include "geometry/FullHitInfo.h"
#include "geometry/ThreadContext.h"
#include "materials/MaterialBinding.h"
#include "materials/TextureUnit.h"
#include "materials/VoidMedium.h"
#include "spectral/SampleServer.h"
#include "spectral/SampleServerWrapper.h"
#include "spectral/SamplingUtils.h"
#include "utils/ConPrint.h"
#include "utils/MTwister.h"

#include <cmath>
#include <xmmintrin.h>

Material::Material(const std::vector<TextureUnit*>& textures_, uint32_t num_scatter_samples_)
    : textures(textures_)
    , num_scatter_samples(num_scatter_samples_)
{
}

Material::~Material()
{
	// The material owns its texture units, so a unit must come from new and appear in one
	// material's list once; sharing it would delete it twice.
	for(TextureUnit* unit : textures)
		delete unit;
}

bool Material::scatter(ThreadContext& context, const float* samples, unsigned int num_samples, const FullHitInfo& hit,
                       const MaterialBinding& binding, const SpectralVector& wavelengths, const Vec4f& arrival_dir,
                       bool adjoint, bool& delta_out, Vec4f& sampled_dir_out, PolarisationVec& bsdf_out,
                       float& pdf_out) const
{
	// The direction is chosen for the last wavelength alone, and the density below must use that
	// same one, while the BSDF is evaluated for the eight. On failure bsdf_out and pdf_out stay
	// unwritten.
	if(!scatterSingleFreq(context, samples, num_samples, hit, binding, wavelengths[7], arrival_dir, adjoint, delta_out,
	                      sampled_dir_out))
		return false;
	// arrival_dir points towards the surface, whereas evaluateBSDF and scatterPDF expect both
	// directions to point away from it.
	const Vec4f reversed = -arrival_dir;
	evaluateBSDF(context, hit, binding, sampled_dir_out, reversed, wavelengths, delta_out, bsdf_out);
	pdf_out = scatterPDF(context, hit, binding, sampled_dir_out, reversed, wavelengths[7], delta_out, adjoint);
	return true;
}

void Material::microStructureScatter(ThreadContext&, SampleServerWrapper&, const FullHitInfo&, const MaterialBinding&,
                                     const std::vector<float>&, const Vec4f&, Vec4f&, std::vector<Vec2<float>>&,
                                     float&) const
{
	fatalError("Material::microStructureScatter() not overridden.");
}

void Material::bindChildUVSets(const std::map<std::string, unsigned int>&, MaterialBinding&) const {}

// This default leaves the output vector untouched, so a caller must not rely on it unless the
// material overrides the method.
void Material::archGlassTransmittance(ThreadContext&, const Vec4f&, const Vec4f&, const Vec4f&, float,
                                      const SpectralVector&, SpectralVector&) const
{
}

void Material::bindUVSets(const std::map<std::string, unsigned int>& uv_set_indices_by_name,
                          MaterialBinding& binding) const
{
	binding.uv_set_indices.resize(getTextures().size(), 0);
	for(size_t i = 0; i < getTextures().size(); ++i)
	{
		// Units that are not used directly keep this marker. With three units of which the second
		// alone is used, bound to set 2, the result is unused, 2, unused.
		binding.uv_set_indices[i] = MaterialBinding::UNUSED_UV_SET;
		if(isTextureUsedDirectly((unsigned int)i))
		{
			const std::string& name = getTextures()[i]->getUVSetName();
			const auto it = uv_set_indices_by_name.find(name);
			if(it == uv_set_indices_by_name.end())
				throw MaterialExcep("No such uv set '" + name + "'");
			binding.uv_set_indices[i] = it->second;
		}
	}
	// Children are bound last; a missing set name throws before this point and leaves the binding
	// partly filled.
	bindChildUVSets(uv_set_indices_by_name, binding);
}

namespace
{
// Lanes that are not >= 0 (negative or NaN) become +0; -0 stays.
void clampNonNegative(SpectralVector& v)
{
	const __m128 zero = _mm_setzero_ps();
	for(int j = 0; j < 8; j += 4)
	{
		// The aligned load needs v.e on a 16-byte boundary.
		const __m128 x = _mm_load_ps(v.e + j);
		// The comparison gives a mask of ones or zeros per lane, and NaN compares false, so it is
		// masked to +0.
		_mm_store_ps(v.e + j, _mm_and_ps(x, _mm_cmpge_ps(x, zero)));
	}
}
} // namespace

void Material::calcBump(const Reference<DisplaceMatParameter>& bump, ThreadContext& context, const HitInfo& hit,
                        const MaterialBinding& binding, const TexCoordEvaluator& tex_coords, float& height, float& d_du,
                        float& d_dv) const
{
	if(bump.isNull())
	{
		height = d_du = d_dv = 0;
		return;
	}
	bump->getPartialDerivs(context, hit, *this, binding, tex_coords, height, d_du, d_dv);
}

float Material::calcDisplacement(const Reference<DisplaceMatParameter>& displacement, ThreadContext& context,
                                 const HitInfo& hit, const MaterialBinding& binding,
                                 const TexCoordEvaluator& tex_coords) const
{
	return displacement.isNull() ? 0.0f : displacement->eval(context, hit, *this, binding, tex_coords);
}

void Material::calcEmittedSpectralRadiance(ThreadContext& context, const FullHitInfo& hit,
                                           const MaterialBinding& binding, const Vec4f& dir,
                                           const SpectralVector& wavelengths,
                                           const Reference<SpectrumMatParameter>& base_emission,
                                           const Reference<SpectrumMatParameter>& emission, SpectralVector& out) const
{
	// Without a base there is no emission, even if the second parameter is set; without the
	// second, the base is used unscaled.
	if(base_emission.isNull())
	{
		out.set(0.0f);
		return;
	}
	base_emission->eval(context, hit, *this, binding, dir, dir, wavelengths, out);
	clampNonNegative(out);
	if(emission.isNull())
		return;
	SpectralVector scale;
	emission->eval(context, hit, *this, binding, dir, dir, wavelengths, scale);
	// Each factor is clamped before the product, since -2 times -3 would otherwise emit 6.
	clampNonNegative(scale);
	out *= scale;
}

// Estimates by Monte Carlo the share of light scattered for an arrival at the given angle from the
// normal, in radians, at 500 nm. n must be positive, as zero would give 0/0.
double energy(const Material& material, const MaterialBinding& binding, double angle, int n, MTwister& rng)
{
	VoidMedium exterior;
	FullHitInfo hit;
	const Vec4f normal(0, 0, 1, 0);
	hit.geometric_normal = normal;
	hit.original_geometric_normal = normal;
	hit.shading_normal = normal;
	hit.setShadingBasisFromNormal();
	hit.hit_object = nullptr;
	hit.exterior_medium = &exterior;
	hit.hitpos = Vec4f(0, 0, 0, 1);
	hit.hit_info = HitInfo(0, Vec2<float>(0, 0));
	// With no geometry, texCoordsForHit falls back to a source that answers (0, 0).
	hit.tex_coords = nullptr;

	const Vec4f arrival = -Vec4f((float)std::sin(angle), 0, (float)std::cos(angle), 0);
	const Vec4f reversed = -arrival;
	const SpectralVector wavelengths = SpectralVector::filled(500.0f);

	// Drawn once per call, so the n points belong to one scrambled sequence.
	unsigned int scramble[2];
	scramble[0] = rng.genrand_int32();
	scramble[1] = rng.genrand_int32();
	SampleServer server;
	ThreadContext context;
	const unsigned int m = std::max(material.getNumScatterSamples(), 2u);
	std::vector<float> samples(m);

	double sum = 0;
	for(int i = 0; i < n; ++i)
	{
		Vec2<float> uv;
		SamplingUtils::lowDiscrepSample((unsigned int)i, scramble, uv);
		server.setCount(2);
		server.getEntries()[0].value = uv.x;
		server.getEntries()[0].stamp = 0;
		server.getEntries()[1].value = uv.y;
		server.getEntries()[1].stamp = 0;
		SampleServerWrapper wrapper(server, rng, 0, 1);
		for(unsigned int k = 0; k < m; ++k)
			samples[k] = wrapper.nextSample();

		bool delta;
		Vec4f dir;
		// A failed scatter adds nothing but still counts in n, as absorbed light: if half fail and
		// the rest weigh 1, the result is 0.5.
		if(!material.scatterSingleFreq(context, samples.data(), m, hit, binding, 500.0f, arrival, false, delta, dir))
			continue;
		PolarisationVec f;
		material.evaluateBSDF(context, hit, binding, dir, reversed, wavelengths, delta, f);
		const float pdf = material.scatterPDF(context, hit, binding, dir, reversed, 500.0f, delta, false);
		// For a white diffuse surface f is 1/pi and a cosine-weighted density is cos/pi, so the
		// weight is 1.
		sum += std::fabs(dot(normal, dir)) * f[0] / pdf;
	}
	return sum / n;
}
