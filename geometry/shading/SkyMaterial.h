#pragma once

#include "geometry/SkyModelInterface.h"
#include "materials/Material.h"

#include <memory>

// The emitting background material of a daylight sky: every ray reaching it sees the sky model's radiance
// from the ray's direction (the hit position's direction on the environment sphere), in the sun's light
// layer inside the sun disc and the sky's elsewhere. Scatters nothing (rays pass straight on). Owns the model.
class SkyMaterial final : public Material
{
public:
	SkyMaterial(std::unique_ptr<SkyModelInterface> sky_model, unsigned int sky_layer, unsigned int sun_layer);
	~SkyMaterial() override;

	bool onlyDeltaScattering() const override { return false; }
	const Medium* getInteriorMedium() const override { return nullptr; }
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
	void evaluateBump(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
	                  const TexCoordEvaluator& tex_coords, float& height, float& d_du, float& d_dv) const override;
	std::string debugName() const override { return "SkyMaterial"; }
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
		return 0;
	}
	float luminanceUpperBound() const override { return 1.0e9f; }
	// dir: the outgoing direction at the hit (towards the viewer).
	void getEmittedSpectralRadiance(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
	                                const Vec4f& dir, const SpectralVector& wavelengths, SpectralVector& radiance_out,
	                                unsigned int& layer_out) const override;
	unsigned int getMaxLayerIndex() const override { return sky_layer > sun_layer ? sky_layer : sun_layer; }
	float sampleEmissionProb(ThreadContext&, const FullHitInfo&, const MaterialBinding&) const override { return 1; }
	bool isTextureUsedDirectly(unsigned int) const override { return false; }
	SkyModelInterface* getSkyLight() const override { return sky_model.get(); }

private:
	std::unique_ptr<SkyModelInterface> sky_model;
	unsigned int sky_layer;
	unsigned int sun_layer;
};
