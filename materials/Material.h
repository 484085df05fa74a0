#pragma once

#include "materials/DisplaceMatParameter.h"
#include "materials/MaterialExcep.h"
#include "materials/ScalarMatParameter.h"
#include "materials/SpectrumMatParameter.h"
#include "spectral/PolarisationVec.h"
#include "spectral/SpectralVector.h"
#include "utils/RefCounted.h"
#include "utils/Reference.h"
#include "utils/Vec2.h"
#include "utils/Vec4f.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class ThreadContext;
class FullHitInfo;
class HitInfo;
class MaterialBinding;
class Medium;
class MTwister;
class PrintOutput;
class SampleServerWrapper;
class SkyModelInterface;
class TexCoordEvaluator;
class TextureUnit;

// A surface material: samples, evaluates and gives the density of scattering at a hit, emits, may be null
// (let rays pass) or bump and displace the surface. Directions are unit, w = 0. The arrival direction points
// into the surface; evaluateBSDF takes the toward-light then the toward-viewer direction, both pointing away.
// Immutable after construction; every render-time call is const and keeps scratch state in the caller's
// ThreadContext, so render threads share one material. Owns its texture units.
class Material : public RefCounted
{
public:
	Material(const std::vector<TextureUnit*>& textures, uint32_t num_scatter_samples);
	~Material() override;

	Material(const Material&) = delete;
	Material& operator=(const Material&) = delete;

	// Every scattering is into discrete directions.
	virtual bool onlyDeltaScattering() const = 0;
	virtual const Medium* getInteriorMedium() const { return nullptr; }
	virtual bool dispersive() const { return false; }

	// 0 for a delta scattering.
	virtual void evaluateBSDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
	                          const Vec4f& to_light, const Vec4f& to_viewer, const SpectralVector& wavelengths,
	                          bool delta, PolarisationVec& result) const = 0;
	// Samples a direction away from the surface from the first num_scatter_samples samples; false: none.
	virtual bool scatterSingleFreq(ThreadContext& context, const float* samples, unsigned int num_samples,
	                               const FullHitInfo& hit, const MaterialBinding& binding, float wavelength,
	                               const Vec4f& arrival_dir, bool adjoint, bool& delta_out,
	                               Vec4f& sampled_dir_out) const = 0;
	// Solid-angle density with which scatterSingleFreq produces sampled_dir.
	virtual float scatterPDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
	                         const Vec4f& sampled_dir, const Vec4f& reversed_arrival_dir, float wavelength, bool delta,
	                         bool adjoint) const = 0;

	// scatterSingleFreq at wavelength 7, then evaluateBSDF and scatterPDF of the sample. Outputs untouched
	// when sampling fails.
	bool scatter(ThreadContext& context, const float* samples, unsigned int num_samples, const FullHitInfo& hit,
	             const MaterialBinding& binding, const SpectralVector& wavelengths, const Vec4f& arrival_dir,
	             bool adjoint, bool& delta_out, Vec4f& sampled_dir_out, PolarisationVec& bsdf_out,
	             float& pdf_out) const;

	virtual void microStructureScatter(ThreadContext& context, SampleServerWrapper& samples, const FullHitInfo& hit,
	                                   const MaterialBinding& binding, const std::vector<float>& params,
	                                   const Vec4f& dir_in, Vec4f& dir_out, std::vector<Vec2<float>>& path,
	                                   float& weight_out) const;

	// Bump height and its derivatives along u and v; all 0 without bump.
	virtual void evaluateBump(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
	                          const TexCoordEvaluator& tex_coords, float& height, float& d_du, float& d_dv) const = 0;
	// False only when evaluateBump gives 0 derivatives everywhere, so callers may skip it.
	virtual bool bumped() const { return true; }
	virtual void bindChildUVSets(const std::map<std::string, unsigned int>& uv_set_indices_by_name,
	                             MaterialBinding& binding) const;
	virtual std::string debugName() const = 0;
	virtual bool potentiallyNull() const = 0;
	virtual bool isNullAtHit(ThreadContext& context, const TexCoordEvaluator& tex_coords, const HitInfo& hit,
	                         const MaterialBinding& binding) const = 0;
	virtual bool isNonNullAtHit(ThreadContext& context, const FullHitInfo& hit,
	                            const MaterialBinding& binding) const = 0;
	virtual bool displacing() const = 0;
	virtual float evaluateDisplacement(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
	                                   const TexCoordEvaluator& tex_coords) const = 0;
	virtual const std::vector<TextureUnit*>& getTextures() const { return textures; }
	// Bound on the emitted luminance; 0 for non-emitters.
	virtual float luminanceUpperBound() const = 0;
	virtual void getEmittedSpectralRadiance(ThreadContext& context, const FullHitInfo& hit,
	                                        const MaterialBinding& binding, const Vec4f& dir,
	                                        const SpectralVector& wavelengths, SpectralVector& radiance_out,
	                                        unsigned int& layer_out) const = 0;
	virtual bool isExitPortalMaterial() const { return false; }
	virtual unsigned int getMaxLayerIndex() const { return 0; }
	// Probability of ending a path at an emitting surface of this material and counting its emission.
	virtual float sampleEmissionProb(ThreadContext& context, const FullHitInfo& hit,
	                                 const MaterialBinding& binding) const = 0;
	virtual bool isTextureUsedDirectly(unsigned int texture_index) const = 0;
	virtual SkyModelInterface* getSkyLight() const { return nullptr; }
	virtual bool isArchGlass() const { return false; }
	virtual void archGlassTransmittance(ThreadContext& context, const Vec4f& a, const Vec4f& b, const Vec4f& c, float f,
	                                    const SpectralVector& wavelengths, SpectralVector& out) const;

	// Fills binding.uv_set_indices: 666 for units no parameter samples directly, else the index of the unit's
	// UV set; throws MaterialExcep "No such uv set '<name>'". Then binds the children.
	void bindUVSets(const std::map<std::string, unsigned int>& uv_set_indices_by_name, MaterialBinding& binding) const;

	uint32_t getNumScatterSamples() const { return num_scatter_samples; }

	// The emission rule of emitting materials: clamped base emission times clamped emission (0 without base).
	void calcEmittedSpectralRadiance(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
	                                 const Vec4f& dir, const SpectralVector& wavelengths,
	                                 const Reference<SpectrumMatParameter>& base_emission,
	                                 const Reference<SpectrumMatParameter>& emission, SpectralVector& out) const;

	// The bump and displacement of a material with those parameters: zero without the parameter.
	void calcBump(const Reference<DisplaceMatParameter>& bump, ThreadContext& context, const HitInfo& hit,
	              const MaterialBinding& binding, const TexCoordEvaluator& tex_coords, float& height, float& d_du,
	              float& d_dv) const;
	float calcDisplacement(const Reference<DisplaceMatParameter>& displacement, ThreadContext& context,
	                       const HitInfo& hit, const MaterialBinding& binding,
	                       const TexCoordEvaluator& tex_coords) const;
	// Luminance bound of the emission rule above: the base emission's luminance, 0 without one.
	static float emissionLuminanceBound(const Reference<SpectrumMatParameter>& base_emission)
	{
		return base_emission.isNull() ? 0.0f : base_emission->luminance();
	}

	template <class T>
	static void checkParameterIsNonNull(const Reference<T>& param, const std::string& name)
	{
		if(param.isNull())
			throw MaterialExcep("Material parameter '" + name + "' must be defined.");
	}

	void printInfo() const {}

protected:
	std::vector<TextureUnit*> textures;
	uint32_t num_scatter_samples;
};

// Monte Carlo albedo at one wavelength (500 nm) of material (bound by binding) for light arriving at angle
// radians from the normal, from n low-discrepancy samples at a synthetic hit at the origin with every normal
// (0, 0, 1). Failed samples count in n.
double energy(const Material& material, const MaterialBinding& binding, double angle, int n, MTwister& rng);
