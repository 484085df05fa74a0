#pragma once

#include "materials/Material.h"

// Mixes material a (weight 1 - t) and b (weight t) by a blend factor t in [0, 1] that may vary over the
// surface; with step_blend, t is rounded to 0 or 1 (a mask). Children are reached with their own bindings,
// the binding's child_binding_a and child_binding_b.
class BlendMaterial final : public Material
{
public:
	// Throws MaterialExcep: missing blend, both children purely delta.
	BlendMaterial(const std::vector<TextureUnit*>& textures, const Reference<Material>& a, const Reference<Material>& b,
	              const Reference<DisplaceMatParameter>& blend, bool step_blend);
	~BlendMaterial() override;

	bool onlyDeltaScattering() const override { return false; }
	const Medium* getInteriorMedium() const override;
	bool dispersive() const override { return a->dispersive() || b->dispersive(); }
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
	bool bumped() const override { return a->bumped() || b->bumped(); }
	void bindChildUVSets(const std::map<std::string, unsigned int>& uv_set_indices_by_name,
	                     MaterialBinding& binding) const override;
	std::string debugName() const override { return "BlendMaterial"; }
	bool potentiallyNull() const override { return a->potentiallyNull() || b->potentiallyNull(); }
	bool isNullAtHit(ThreadContext& context, const TexCoordEvaluator& tex_coords, const HitInfo& hit,
	                 const MaterialBinding& binding) const override;
	bool isNonNullAtHit(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding) const override;
	bool displacing() const override { return a->displacing() || b->displacing(); }
	float evaluateDisplacement(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
	                           const TexCoordEvaluator& tex_coords) const override;
	float luminanceUpperBound() const override { return a->luminanceUpperBound() + b->luminanceUpperBound(); }
	// Both children are asked whatever the weights: the layer reported is b's.
	void getEmittedSpectralRadiance(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
	                                const Vec4f& dir, const SpectralVector& wavelengths, SpectralVector& radiance_out,
	                                unsigned int& layer_out) const override;
	unsigned int getMaxLayerIndex() const override { return std::max(a->getMaxLayerIndex(), b->getMaxLayerIndex()); }
	float sampleEmissionProb(ThreadContext& context, const FullHitInfo& hit,
	                         const MaterialBinding& binding) const override;
	bool isTextureUsedDirectly(unsigned int texture_index) const override;

	// The blend factor t, clamped to [0, 1] (and stepped with step_blend; NaN gives 0 then).
	float evalBlendFactor(ThreadContext& context, const TexCoordEvaluator& tex_coords, const HitInfo& hit,
	                      const MaterialBinding& binding) const;

private:
	Reference<Material> a;
	Reference<Material> b;
	Reference<DisplaceMatParameter> blend;
	bool step_blend;
};
