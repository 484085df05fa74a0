/*
 * Declares a material that is set up entirely in its constructor and then read through const
 * methods. One group of methods overrides Material, while the static functions hold the lobe
 * mathematics and touch no member. Sampling, density and evaluation all take their exponent from
 * evalExponent, and the first two share sampleDiffuseProb, so these two helpers keep the three
 * consistent. The curve and index pointers are borrowed, so what they point to must outlive the
 * material's use.
 */
#pragma once

#include "materials/Material.h"
#include "utils/Matrix4f.h"

class ComplexIORDataSet;
class SpectrumGraph;

// A glossy Ashikhmin-Shirley coat (exponent e) over an optional diffuse base. The coat's Fresnel weight is a
// dielectric of index ior, a Schlick reflectivity, or a metal's complex index (nk_data). Per-exponent tables
// compensate the coat's energy loss and give the base the energy the coat leaves (and its sampling share).
class Phong final : public Material
{
public:
	// Throws MaterialExcep: missing exponent, negative constant exponent, non-constant base emission,
	// ior < 1, fresnel_scale outside [0, 1], unknown nk_data.
	Phong(const std::vector<TextureUnit*>& textures, const Reference<SpectrumMatParameter>& diffuse_albedo,
	      const Reference<SpectrumMatParameter>& specular_reflectivity, const Reference<DisplaceMatParameter>& bump,
	      const Reference<DisplaceMatParameter>& displacement, const Reference<ScalarMatParameter>& exponent,
	      const Reference<SpectrumMatParameter>& base_emission, const Reference<SpectrumMatParameter>& emission,
	      unsigned int layer, const std::string& nk_data, float fresnel_scale, float ior, bool use_energy_compensation,
	      bool use_diffuse_factor, float max_diffuse_albedo, PrintOutput& print_output, const std::string& cache_dir);
	~Phong() override;

	// Both lobes have finite width, so density and evaluation return 0 when asked about a delta
	// event.
	bool onlyDeltaScattering() const override { return false; }
	void evaluateBSDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
	                  const Vec4f& to_light, const Vec4f& to_viewer, const SpectralVector& wavelengths, bool delta,
	                  PolarisationVec& result) const override;
	// Reads samples[0] to samples[2], so at least three must be supplied. Returns false when the
	// direction does not leave the front of the geometric surface.
	bool scatterSingleFreq(ThreadContext& context, const float* samples, unsigned int num_samples,
	                       const FullHitInfo& hit, const MaterialBinding& binding, float wavelength,
	                       const Vec4f& arrival_dir, bool adjoint, bool& delta_out,
	                       Vec4f& sampled_dir_out) const override;
	// Density per solid angle of both lobes together; it matches scatterSingleFreq when
	// reversed_arrival_dir is the negated arrival_dir.
	float scatterPDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
	                 const Vec4f& sampled_dir, const Vec4f& reversed_arrival_dir, float wavelength, bool delta,
	                 bool adjoint) const override;
	void evaluateBump(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
	                  const TexCoordEvaluator& tex_coords, float& height, float& d_du, float& d_dv) const override;
	bool bumped() const override { return bump.nonNull(); }
	std::string debugName() const override { return "Phong"; }
	bool potentiallyNull() const override { return false; }
	bool isNullAtHit(ThreadContext&, const TexCoordEvaluator&, const HitInfo&, const MaterialBinding&) const override
	{
		return false;
	}
	bool isNonNullAtHit(ThreadContext&, const FullHitInfo&, const MaterialBinding&) const override { return true; }
	bool displacing() const override { return displacement.nonNull(); }
	float evaluateDisplacement(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
	                           const TexCoordEvaluator& tex_coords) const override;
	float luminanceUpperBound() const override;
	void getEmittedSpectralRadiance(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
	                                const Vec4f& dir, const SpectralVector& wavelengths, SpectralVector& radiance_out,
	                                unsigned int& layer_out) const override;
	unsigned int getMaxLayerIndex() const override { return layer; }
	// 0 without base emission, 1 for an emitter without albedo, otherwise 0.6.
	float sampleEmissionProb(ThreadContext& context, const FullHitInfo& hit,
	                         const MaterialBinding& binding) const override;
	bool isTextureUsedDirectly(unsigned int texture_index) const override;

	// The exponent at the hit, clamped to >= 0 (NaN gives 0).
	float evalExponent(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding) const;
	// Probability of sampling the diffuse lobe for the viewing direction b.
	float sampleDiffuseProb(const FullHitInfo& hit, const Vec4f& b) const;

	// Also true for a metal that has an albedo set.
	bool isSpecularOnly() const { return specular_only; }
	// Null when compensation is off, the exponent varies or there is no table manager.
	const SpectrumGraph* getEnergyCompensationCurve() const { return energy_compensation_curve; }
	// Null in the same cases for its own switch, and also for a specular-only material.
	const SpectrumGraph* getDiffuseFactorCurve() const { return diffuse_factor_curve; }

	// The basis columns are two tangents and then the normal; u.x sets the azimuth around it.
	static Vec4f sampleHalfVector(const Vec2<float>& u, const Matrix4f& basis, float e);
	// A smaller m keeps the half vector closer to the normal.
	static Vec4f sampleBeckmannDistribution(const Vec2<float>& u, const Matrix4f& basis, float m);
	// D(h) |h.n|: the density of sampleBeckmannDistribution over half vectors.
	static float beckmannDistribtionPDF(const Vec4f& h, const Vec4f& n, float m);
	// k may be either of the two directions h lies between, since both make the same angle with h.
	static float ashikhminSpecularScatterPDF(const Vec4f& h, const Vec4f& n, float e, const Vec4f& k);
	static float ashikhminSpecularBSDFNonFresnelTerm(const Vec4f& h, const Vec4f& n, float e, const Vec4f& k1,
	                                                 const Vec4f& k2);

private:
	// Null when absent or zero.
	Reference<SpectrumMatParameter> diffuse_albedo;
	// When set, replaces the dielectric Fresnel term unless nk_data_set is present.
	Reference<SpectrumMatParameter> specular_reflectivity;
	// Not null once construction succeeds.
	Reference<ScalarMatParameter> exponent;
	Reference<DisplaceMatParameter> bump;
	Reference<DisplaceMatParameter> displacement;
	Reference<SpectrumMatParameter> base_emission;
	Reference<SpectrumMatParameter> emission;
	unsigned int layer;
	// Scales the coat only, not the diffuse base.
	float fresnel_scale;
	float ior;
	// Derived once in the constructor; keeps sampleDiffuseProb at 0.
	bool specular_only;
	std::string nk_data;
	const ComplexIORDataSet* nk_data_set;
	// Both curves are indexed by the square root of the viewing cosine, not by a wavelength,
	// despite the accessor that reads them.
	const SpectrumGraph* energy_compensation_curve;
	const SpectrumGraph* diffuse_factor_curve;
	// Both switches are read only in the constructor; afterwards a non-null curve pointer is what
	// turns the effect on.
	bool use_energy_compensation;
	bool use_diffuse_factor;
	// Upper limit applied to the albedo per wavelength in evaluateBSDF.
	float max_diffuse_albedo;
};
