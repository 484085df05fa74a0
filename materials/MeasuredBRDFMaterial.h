#pragma once

#include "materials/Material.h"

class AdaptiveMeasuredBRDF;

// A material that scatters, evaluates and gives densities from an adaptive measured BRDF (not owned; the cache
// keeps it). Angles are taken in the hit's shading basis; the BRDF's incident direction is the viewer's, its
// exitant direction the light's (the sampled one). No emission, bump, displacement or pass-through. A viewer
// at or below the shading plane scatters nothing and has density 0.
class MeasuredBRDFMaterial final : public Material
{
public:
	MeasuredBRDFMaterial(const AdaptiveMeasuredBRDF* brdf, const std::vector<TextureUnit*>& textures);
	~MeasuredBRDFMaterial() override;

	bool onlyDeltaScattering() const override { return false; }
	void evaluateBSDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
	                  const Vec4f& to_light, const Vec4f& to_viewer, const SpectralVector& wavelengths, bool delta,
	                  PolarisationVec& result) const override;
	bool scatterSingleFreq(ThreadContext& context, const float* samples, unsigned int num_samples,
	                       const FullHitInfo& hit, const MaterialBinding& binding, float wavelength,
	                       const Vec4f& arrival_dir, bool adjoint, bool& delta_out,
	                       Vec4f& sampled_dir_out) const override;
	float scatterPDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
	                 const Vec4f& sampled_dir, const Vec4f& reversed_arrival_dir, float wavelength, bool delta,
	                 bool adjoint) const override;
	void evaluateBump(ThreadContext&, const HitInfo&, const MaterialBinding&, const TexCoordEvaluator&, float& height,
	                  float& d_du, float& d_dv) const override
	{
		height = d_du = d_dv = 0.f;
	}
	bool bumped() const override { return false; }
	std::string debugName() const override { return "Measured"; }
	bool potentiallyNull() const override { return false; }
	bool isNullAtHit(ThreadContext&, const TexCoordEvaluator&, const HitInfo&, const MaterialBinding&) const override
	{
		return false;
	}
	bool isNonNullAtHit(ThreadContext&, const FullHitInfo&, const MaterialBinding&) const override { return true; }
	bool displacing() const override { return false; }
	float evaluateDisplacement(ThreadContext&, const HitInfo&, const MaterialBinding&,
	                           const TexCoordEvaluator&) const override
	{
		return 0.f;
	}
	float luminanceUpperBound() const override { return 0.f; }
	void getEmittedSpectralRadiance(ThreadContext&, const FullHitInfo&, const MaterialBinding&, const Vec4f&,
	                                const SpectralVector&, SpectralVector& radiance_out,
	                                unsigned int& layer_out) const override
	{
		radiance_out.set(0.f);
		layer_out = 0;
	}
	unsigned int getMaxLayerIndex() const override { return 0; }
	float sampleEmissionProb(ThreadContext&, const FullHitInfo&, const MaterialBinding&) const override { return 0.f; }
	bool isTextureUsedDirectly(unsigned int) const override { return false; }

private:
	const AdaptiveMeasuredBRDF* brdf;
};
