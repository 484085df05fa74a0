#pragma once

#include "materials/Material.h"

#include <cstdint>

// Mixes material a (weight 1 - t) and b (weight t) by a blend factor t in [0, 1] that may vary over the
// surface; with step_blend, t is rounded to 0 or 1 (a mask). Children are reached with their own bindings,
// the binding's child_binding_a and child_binding_b. Blends nest: what the children answer for the whole
// material (nullness, bump, dispersion, displacement, emission bound, layers, interior medium) is asked once,
// here, so that a blend reaching one material along many ways costs no more to ask than any other; a shading
// evaluation still visits every way (the loader bounds them, blendDepth and reachableMaterials).
class BlendMaterial final : public Material
{
public:
	// Throws MaterialExcep: missing blend, both children purely delta.
	BlendMaterial(const std::vector<TextureUnit*>& textures, const Reference<Material>& a, const Reference<Material>& b,
	              const Reference<DisplaceMatParameter>& blend, bool step_blend);
	~BlendMaterial() override;

	bool onlyDeltaScattering() const override { return false; }
	const Medium* getInteriorMedium() const override;
	bool dispersive() const override { return is_dispersive; }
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
	bool bumped() const override { return is_bumped; }
	void bindChildUVSets(const std::map<std::string, unsigned int>& uv_set_indices_by_name,
	                     MaterialBinding& binding) const override;
	std::string debugName() const override { return "BlendMaterial"; }
	bool potentiallyNull() const override { return is_potentially_null; }
	bool isNullAtHit(ThreadContext& context, const TexCoordEvaluator& tex_coords, const HitInfo& hit,
	                 const MaterialBinding& binding) const override;
	bool isNonNullAtHit(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding) const override;
	bool displacing() const override { return is_displacing; }
	float evaluateDisplacement(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
	                           const TexCoordEvaluator& tex_coords) const override;
	float luminanceUpperBound() const override { return luminance_upper_bound; }
	// Both children are asked whatever the weights: the layer reported is b's.
	void getEmittedSpectralRadiance(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
	                                const Vec4f& dir, const SpectralVector& wavelengths, SpectralVector& radiance_out,
	                                unsigned int& layer_out) const override;
	unsigned int getMaxLayerIndex() const override { return max_layer_index; }
	float sampleEmissionProb(ThreadContext& context, const FullHitInfo& hit,
	                         const MaterialBinding& binding) const override;
	bool isTextureUsedDirectly(unsigned int texture_index) const override;

	// The blend factor t, clamped to [0, 1] (and stepped with step_blend; NaN gives 0 then).
	float evalBlendFactor(ThreadContext& context, const TexCoordEvaluator& tex_coords, const HitInfo& hit,
	                      const MaterialBinding& binding) const;

	// Levels of blends from this one down: 1 when neither child is a blend.
	unsigned int blendDepth() const { return depth; }
	// The materials a shading evaluation may visit: this blend and everything below it, a material counted once
	// for each way it is reached (a blend of a material with itself reaches it twice); saturates at 2^62.
	uint64_t reachableMaterials() const { return reachable; }

private:
	Reference<Material> a;
	Reference<Material> b;
	Reference<DisplaceMatParameter> blend;
	bool step_blend;
	// The children's answers, combined once.
	bool is_dispersive;
	bool is_bumped;
	bool is_potentially_null;
	bool is_displacing;
	float luminance_upper_bound;
	unsigned int max_layer_index;
	const Medium* interior_medium;
	unsigned int depth;
	uint64_t reachable;
};
