/*
 * Holds the inputs of a rough matte surface and answers the cheap queries from whether they are
 * present. A null bump or displacement turns that feature off, and a null albedo means no
 * reflection. The constructor settles these cases once; the const queries afterwards only read the
 * fields.
 */
#pragma once

#include "materials/Material.h"
#include "utils/Colour3.h"

// Rough diffuse reflection (Oren-Nayar, roughness sigma in radians); sampling, density, bump, displacement and
// emission as Diffuse.
class OrenNayar final : public Material
{
public:
	// Throws MaterialExcep: missing sigma, non-constant base_emission. A zero albedo is dropped.
	OrenNayar(const std::vector<TextureUnit*>& textures, const Reference<SpectrumMatParameter>& albedo,
	          const Reference<ScalarMatParameter>& sigma, const Reference<DisplaceMatParameter>& bump,
	          const Reference<DisplaceMatParameter>& displacement, const Reference<SpectrumMatParameter>& base_emission,
	          const Reference<SpectrumMatParameter>& emission, unsigned int layer);
	~OrenNayar() override;

	bool onlyDeltaScattering() const override { return false; }
	// The result is zero for delta queries, for light and viewer on opposite sides, and when
	// either is at or below the shading plane.
	void evaluateBSDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
	                  const Vec4f& to_light, const Vec4f& to_viewer, const SpectralVector& wavelengths, bool delta,
	                  PolarisationVec& result) const override;
	// Reads samples[0] and samples[1], so at least two are needed. It returns false when the
	// direction is at or below the geometric surface; sampled_dir_out is written even then.
	bool scatterSingleFreq(ThreadContext& context, const float* samples, unsigned int num_samples,
	                       const FullHitInfo& hit, const MaterialBinding& binding, float wavelength,
	                       const Vec4f& arrival_dir, bool adjoint, bool& delta_out,
	                       Vec4f& sampled_dir_out) const override;
	// Depends only on sampled_dir, the hit's normals and the two flags; the arrival direction and
	// wavelength play no part.
	float scatterPDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
	                 const Vec4f& sampled_dir, const Vec4f& reversed_arrival_dir, float wavelength, bool delta,
	                 bool adjoint) const override;
	void evaluateBump(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
	                  const TexCoordEvaluator& tex_coords, float& height, float& d_du, float& d_dv) const override;
	bool bumped() const override { return bump.nonNull(); }
	std::string debugName() const override { return "OrenNayar"; }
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
	// The same index that getEmittedSpectralRadiance writes to layer_out.
	unsigned int getMaxLayerIndex() const override { return layer; }
	// With a null albedo evaluateBSDF is zero in every direction, so scattering could contribute
	// nothing and the probability is 1.
	float sampleEmissionProb(ThreadContext&, const FullHitInfo&, const MaterialBinding&) const override
	{
		return albedo.isNull() ? 1.0f : 0.6f;
	}
	bool isTextureUsedDirectly(unsigned int texture_index) const override;

private:
	// Null means black, also when the constructor was given a zero albedo.
	Reference<SpectrumMatParameter> albedo;
	// Not null once the constructor has succeeded, so it is used without a test.
	Reference<ScalarMatParameter> sigma;
	Reference<DisplaceMatParameter> bump;
	Reference<DisplaceMatParameter> displacement;
	// Null or a ConstantSpectrumMatParameter, so its luminance bound holds for the whole surface.
	Reference<SpectrumMatParameter> base_emission;
	Reference<SpectrumMatParameter> emission;
	unsigned int layer;
};
