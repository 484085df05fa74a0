#pragma once

#include "materials/Material.h"
#include "materials/MaterialBinding.h"

class ExitPortalEnvironment;

// An opening through which the environment shines in: paths pass through it (delta) and a path that reaches
// it ends with the background's radiance seen from the world origin in the viewing direction.
class ExitPortalMaterial final : public Material
{
public:
	explicit ExitPortalMaterial(const ExitPortalEnvironment* world);
	~ExitPortalMaterial() override;

	bool onlyDeltaScattering() const override { return false; }
	void evaluateBSDF(ThreadContext&, const FullHitInfo&, const MaterialBinding&, const Vec4f&, const Vec4f&,
	                  const SpectralVector&, bool, PolarisationVec& result) const override
	{
		result.set(0.0f);
	}
	bool scatterSingleFreq(ThreadContext& context, const float* samples, unsigned int num_samples,
	                       const FullHitInfo& hit, const MaterialBinding& binding, float wavelength,
	                       const Vec4f& arrival_dir, bool adjoint, bool& delta_out,
	                       Vec4f& sampled_dir_out) const override;
	float scatterPDF(ThreadContext&, const FullHitInfo&, const MaterialBinding&, const Vec4f&, const Vec4f&, float,
	                 bool delta, bool) const override
	{
		return delta ? 1.0f : 0.0f;
	}
	void evaluateBump(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
	                  const TexCoordEvaluator& tex_coords, float& height, float& d_du, float& d_dv) const override;
	bool bumped() const override { return false; }
	std::string debugName() const override { return "ExitPortalMaterial"; }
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
	float luminanceUpperBound() const override { return 1000000000.0f; }
	// A world without an environment-sphere object counts as a miss: radiance 0, layer unchanged.
	void getEmittedSpectralRadiance(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
	                                const Vec4f& dir, const SpectralVector& wavelengths, SpectralVector& radiance_out,
	                                unsigned int& layer_out) const override;
	bool isExitPortalMaterial() const override { return true; }
	float sampleEmissionProb(ThreadContext&, const FullHitInfo&, const MaterialBinding&) const override { return 1.0f; }
	bool isTextureUsedDirectly(unsigned int) const override { return false; }

	// The world whose background the portal shows; may be null.
	const ExitPortalEnvironment* getWorld() const { return world; }

private:
	const ExitPortalEnvironment* world;
	// Handed to the background material: UV set 0 for texture unit 0; no material reference.
	MaterialBinding* binding;
};
