/*
 * Answers the material interface for the lens mostly with constants: no bump, no displacement, no
 * null surface and no light. The one piece of state is the interior medium, handed out to callers.
 * Material::scatter calls scatterSingleFreq first, so it must not be used on a lens either.
 */
#pragma once

#include "materials/Material.h"

class DisplaceMatParameter;

// The camera lens object's material. Builders start and connect paths at the camera themselves; scattering
// on the lens is a broken contract.
class LensMaterial final : public Material
{
public:
	// The medium is not owned: this class declares no destructor and Material's deletes just the
	// texture units. It must outlive the material.
	explicit LensMaterial(const Medium* interior_medium);

	bool onlyDeltaScattering() const override { return true; }
	const Medium* getInteriorMedium() const override { return interior_medium; }
	void evaluateBSDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
	                  const Vec4f& to_light, const Vec4f& to_viewer, const SpectralVector& wavelengths, bool delta,
	                  PolarisationVec& result) const override;
	// Ends the process: "LensMaterial::scatterSingleFreq".
	bool scatterSingleFreq(ThreadContext& context, const float* samples, unsigned int num_samples,
	                       const FullHitInfo& hit, const MaterialBinding& binding, float wavelength,
	                       const Vec4f& arrival_dir, bool adjoint, bool& delta_out,
	                       Vec4f& sampled_dir_out) const override;
	// The delta flag is ignored, so a caller dividing by this density gets a finite weight in
	// either case.
	float scatterPDF(ThreadContext&, const FullHitInfo&, const MaterialBinding&, const Vec4f&, const Vec4f&, float,
	                 bool, bool) const override
	{
		return 1.0f;
	}
	void evaluateBump(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
	                  const TexCoordEvaluator& tex_coords, float& height, float& d_du, float& d_dv) const override;
	bool bumped() const override { return false; }
	std::string debugName() const override { return "LensMaterial"; }
	// This answer must agree with isNullAtHit and isNonNullAtHit below; changing one means
	// changing the three together.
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
	// Zero here matches the zero in sampleEmissionProb: the lens is reported as something not
	// worth sampling for light.
	float luminanceUpperBound() const override { return 0; }
	void getEmittedSpectralRadiance(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
	                                const Vec4f& dir, const SpectralVector& wavelengths, SpectralVector& radiance_out,
	                                unsigned int& layer_out) const override;
	float sampleEmissionProb(ThreadContext&, const FullHitInfo&, const MaterialBinding&) const override { return 0; }
	// With false for any index, Material::bindUVSets marks the units unused and looks up no UV set
	// name, so binding a lens cannot fail on a missing set.
	bool isTextureUsedDirectly(unsigned int) const override { return false; }

	// Callers must test for null; the class is final, so no override can return a parameter.
	virtual const DisplaceMatParameter* getDisplacementParam() const { return nullptr; }

private:
	const Medium* interior_medium;
};
