/*
 * Describes a rough refracting surface to the renderer: how it scatters, emits, bumps and
 * displaces. A direction drawn by scatterSingleFreq can be handed to evaluateBSDF and scatterPDF
 * as their first direction, with the reversed arrival direction as the second. The parameters are
 * stored by the constructor and read by const methods, each evaluated at the hit through the
 * material's binding.
 */
#pragma once

#include "materials/Material.h"

// A rough dielectric interface to the interior medium: Beckmann microfacets (roughness from a Phong-style
// exponent) that reflect and refract, with Smith shadowing. Sampling widens the roughness at grazing
// incidence; the density is that of the sampler. No dispersion.
class Translucent final : public Material
{
public:
	// Throws MaterialExcep: missing exponent, negative constant exponent, non-constant base emission.
	Translucent(const std::vector<TextureUnit*>& textures, const Reference<ScalarMatParameter>& exponent,
	            const Medium* interior_medium, const Reference<SpectrumMatParameter>& absorption_layer_transmittance,
	            const Reference<DisplaceMatParameter>& bump, const Reference<DisplaceMatParameter>& displacement,
	            const Reference<SpectrumMatParameter>& base_emission, const Reference<SpectrumMatParameter>& emission,
	            unsigned int layer);
	~Translucent() override;

	// Agrees with scatterSingleFreq, which sets delta_out to false on each call.
	bool onlyDeltaScattering() const override { return false; }
	const Medium* getInteriorMedium() const override { return interior_medium; }
	// Both directions point away from the surface. The wavelengths matter to the absorption layer
	// alone, as the indices do not vary with them.
	void evaluateBSDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
	                  const Vec4f& to_light, const Vec4f& to_viewer, const SpectralVector& wavelengths, bool delta,
	                  PolarisationVec& result) const override;
	// arrival_dir points towards the surface and is negated inside. False means that no usable
	// direction was found.
	bool scatterSingleFreq(ThreadContext& context, const float* samples, unsigned int num_samples,
	                       const FullHitInfo& hit, const MaterialBinding& binding, float wavelength,
	                       const Vec4f& arrival_dir, bool adjoint, bool& delta_out,
	                       Vec4f& sampled_dir_out) const override;
	// Returns 0 for delta, since no delta directions are drawn; wavelength and adjoint do not
	// affect the result.
	float scatterPDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
	                 const Vec4f& sampled_dir, const Vec4f& reversed_arrival_dir, float wavelength, bool delta,
	                 bool adjoint) const override;
	void evaluateBump(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
	                  const TexCoordEvaluator& tex_coords, float& height, float& d_du, float& d_dv) const override;
	bool bumped() const override { return bump.nonNull(); }
	std::string debugName() const override { return "Translucent"; }
	bool potentiallyNull() const override { return false; }
	bool isNullAtHit(ThreadContext&, const TexCoordEvaluator&, const HitInfo&, const MaterialBinding&) const override
	{
		return false;
	}
	bool isNonNullAtHit(ThreadContext&, const FullHitInfo&, const MaterialBinding&) const override { return true; }
	bool displacing() const override { return displacement.nonNull(); }
	float evaluateDisplacement(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
	                           const TexCoordEvaluator& tex_coords) const override;
	// Derived from base_emission, which the constructor restricts to a constant.
	float luminanceUpperBound() const override;
	void getEmittedSpectralRadiance(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
	                                const Vec4f& dir, const SpectralVector& wavelengths, SpectralVector& radiance_out,
	                                unsigned int& layer_out) const override;
	// The same index that getEmittedSpectralRadiance reports for its light.
	unsigned int getMaxLayerIndex() const override { return layer; }
	float sampleEmissionProb(ThreadContext&, const FullHitInfo&, const MaterialBinding&) const override { return 0.6f; }
	bool isTextureUsedDirectly(unsigned int texture_index) const override;

	// sqrt(2 / (e + 2)), the exponent clamped to >= 0.
	float getAlphaB(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding) const;
	// Expects unit vectors pointing away from the surface, with reflection false when they lie on
	// opposite sides. For transmission the side of a decides both indices.
	Vec4f recoverHalfvector(const FullHitInfo& hit, const Vec4f& a, const Vec4f& b, bool reflection) const;
	void test() const {}

private:
	float exteriorIOR(const FullHitInfo& hit) const;

	Reference<ScalarMatParameter> exponent;
	// Not owned. It must be non-null and outlive the material, because scattering and evaluation
	// read its index.
	const Medium* interior_medium;
	// Null leaves transmitted light unattenuated.
	Reference<SpectrumMatParameter> absorption_layer_transmittance;
	Reference<DisplaceMatParameter> bump;
	Reference<DisplaceMatParameter> displacement;
	Reference<SpectrumMatParameter> base_emission;
	Reference<SpectrumMatParameter> emission;
	unsigned int layer;
};
