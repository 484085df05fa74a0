/*
 * Lets light cross a surface as though it were not there, while still answering the material
 * interface. Scattering, value and density agree on a single delta direction, so the value times
 * the cosine, divided by the density, is 1: at |l.Ng| = 0.5 that is 2 * 0.5 / 1. The remaining
 * queries report no bump, displacement, emission or texture use.
 */
#pragma once

#include "materials/Material.h"

// An invisible surface: rays pass straight through (delta, value 1/|l.Ng|, density 1).
class NullMaterial final : public Material
{
public:
	NullMaterial();

	bool onlyDeltaScattering() const override { return true; }
	void evaluateBSDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
	                  const Vec4f& to_light, const Vec4f& to_viewer, const SpectralVector& wavelengths, bool delta,
	                  PolarisationVec& result) const override;
	bool scatterSingleFreq(ThreadContext& context, const float* samples, unsigned int num_samples,
	                       const FullHitInfo& hit, const MaterialBinding& binding, float wavelength,
	                       const Vec4f& arrival_dir, bool adjoint, bool& delta_out,
	                       Vec4f& sampled_dir_out) const override;
	// The 1 is a discrete probability, not a density over solid angle: scatterSingleFreq has one
	// possible outcome and uses no samples. A non-delta query gets 0, in step with the zero value
	// from evaluateBSDF.
	float scatterPDF(ThreadContext&, const FullHitInfo&, const MaterialBinding&, const Vec4f&, const Vec4f&, float,
	                 bool delta, bool) const override
	{
		return delta ? 1.0f : 0.0f;
	}
	void evaluateBump(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
	                  const TexCoordEvaluator& tex_coords, float& height, float& d_du, float& d_dv) const override;
	bool bumped() const override { return false; }
	std::string debugName() const override { return "NullMaterial"; }
	// True because isNullAtHit holds at every hit; isNonNullAtHit has to stay its opposite.
	bool potentiallyNull() const override { return true; }
	bool isNullAtHit(ThreadContext&, const TexCoordEvaluator&, const HitInfo&, const MaterialBinding&) const override
	{
		return true;
	}
	bool isNonNullAtHit(ThreadContext&, const FullHitInfo&, const MaterialBinding&) const override { return false; }
	bool displacing() const override { return false; }
	float evaluateDisplacement(ThreadContext&, const HitInfo&, const MaterialBinding&,
	                           const TexCoordEvaluator&) const override
	{
		return 0;
	}
	float luminanceUpperBound() const override { return 0; }
	void getEmittedSpectralRadiance(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
	                                const Vec4f& dir, const SpectralVector& wavelengths, SpectralVector& radiance_out,
	                                unsigned int& layer_out) const override;
	float sampleEmissionProb(ThreadContext&, const FullHitInfo&, const MaterialBinding&) const override { return 0; }
	bool isTextureUsedDirectly(unsigned int) const override { return false; }
};
