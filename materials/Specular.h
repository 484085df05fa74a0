#pragma once

#include "materials/Material.h"
#include "utils/InterpolatedTable.h"

#include <memory>

// A perfectly smooth surface: a mirror, or (transparent) a glass interface to the interior medium, whose
// Cauchy dispersion makes refraction wavelength-dependent. Arch glass treats the surface as a thin pane: the
// face towards (1, 1, 1) applies both interfaces and the absorption across 0.02 m, the other face passes
// light unchanged. Delta scattering only.
class Specular final : public Material
{
public:
	// Throws MaterialExcep when base_emission is not constant. The tabulated coefficient tables (wavelength by
	// angle of incidence, each may be absent) are owned and kept; no operation uses them.
	Specular(const std::vector<TextureUnit*>& textures, bool transparent, const Medium* interior_medium,
	         const Reference<SpectrumMatParameter>& absorption_layer_transmittance,
	         const Reference<DisplaceMatParameter>& bump, const Reference<DisplaceMatParameter>& displacement,
	         const Reference<SpectrumMatParameter>& base_emission, const Reference<SpectrumMatParameter>& emission,
	         unsigned int layer, bool arch_glass,
	         std::unique_ptr<InterpolatedTable> tabulated_external_reflection = nullptr,
	         std::unique_ptr<InterpolatedTable> tabulated_internal_reflection = nullptr,
	         std::unique_ptr<InterpolatedTable> tabulated_transmission = nullptr);
	~Specular() override;

	const InterpolatedTable* tabulatedExternalReflection() const { return tabulated_external_reflection.get(); }
	const InterpolatedTable* tabulatedInternalReflection() const { return tabulated_internal_reflection.get(); }
	const InterpolatedTable* tabulatedTransmission() const { return tabulated_transmission.get(); }

	bool onlyDeltaScattering() const override { return true; }
	const Medium* getInteriorMedium() const override { return interior_medium; }
	bool dispersive() const override;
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
	void microStructureScatter(ThreadContext& context, SampleServerWrapper& samples, const FullHitInfo& hit,
	                           const MaterialBinding& binding, const std::vector<float>& wavelengths,
	                           const Vec4f& arrival_dir, Vec4f& dir_out, std::vector<Vec2<float>>& coefficients,
	                           float& prob_out) const override;
	void evaluateBump(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
	                  const TexCoordEvaluator& tex_coords, float& height, float& d_du, float& d_dv) const override;
	bool bumped() const override { return bump.nonNull(); }
	std::string debugName() const override { return "Specular"; }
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
	float sampleEmissionProb(ThreadContext&, const FullHitInfo&, const MaterialBinding&) const override { return 0.6f; }
	bool isTextureUsedDirectly(unsigned int texture_index) const override;
	bool isArchGlass() const override { return arch_glass; }
	// Transmittance of the pane along direction at position with the given face normal (the float is unused).
	void archGlassTransmittance(ThreadContext& context, const Vec4f& pos, const Vec4f& normal, const Vec4f& dir,
	                            float unused, const SpectralVector& wavelengths, SpectralVector& out) const override;

	// Interior index by Cauchy's law at wavelength (nm), at least 1.
	float getIORForWavelen(float wavelength) const;
	static float reflectance(float cos_theta, float n1, float n2);
	// The pane's reflectance (front reflection plus one inter-reflection pair).
	float archGlassReflectance(float cos_theta) const;

private:
	float exteriorIOR(const FullHitInfo& hit) const;

	const Medium* interior_medium;
	bool transparent;
	Reference<SpectrumMatParameter> absorption_layer_transmittance;
	Reference<DisplaceMatParameter> bump;
	Reference<DisplaceMatParameter> displacement;
	Reference<SpectrumMatParameter> base_emission;
	Reference<SpectrumMatParameter> emission;
	unsigned int layer;
	bool arch_glass;
	float arch_glass_thickness;
	std::unique_ptr<InterpolatedTable> tabulated_external_reflection;
	std::unique_ptr<InterpolatedTable> tabulated_internal_reflection;
	std::unique_ptr<InterpolatedTable> tabulated_transmission;
};
