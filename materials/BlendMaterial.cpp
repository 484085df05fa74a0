/*
 * Makes two child materials act as one, weighted 1 - t for a and t for b, with t evaluated at the
 * hit. Hit queries get t from evalBlendFactor and forward to the children with their own child
 * bindings, which bindChildUVSets must have created beforehand. scatterSingleFreq picks one child
 * at random, and scatterPDF sums both weighted densities to match that choice. Properties that do
 * not depend on the hit are combined once in the constructor.
 */
#include "materials/BlendMaterial.h"

#include "geometry/FullHitInfo.h"
#include "materials/HitTexCoords.h"
#include "materials/MaterialBinding.h"

#include <algorithm>

namespace
{
uint32_t blendSampleCount(const Reference<Material>& a, const Reference<Material>& b)
{
	// One sample picks the child and the rest go to that child alone, so the larger need counts,
	// not the sum: children needing 3 and 5 samples give 6.
	return std::max(a->getNumScatterSamples(), b->getNumScatterSamples()) + 1;
}

// Nesting level: 0 for a material that is not a blend, 1 for a blend of two such materials.
unsigned int depthOf(const Material& m)
{
	const BlendMaterial* blend = dynamic_cast<const BlendMaterial*>(&m);
	return blend ? blend->blendDepth() : 0;
}

// Counts materials along the paths of the tree, so a child used twice counts twice: a blend of two
// plain materials has 3. Reusing one blend as both children more than doubles the count per level,
// hence the constructor's cap at 2^62; two capped counts plus 1 still fit in 64 bits.
uint64_t reachableFrom(const Material& m)
{
	const BlendMaterial* blend = dynamic_cast<const BlendMaterial*>(&m);
	return blend ? blend->reachableMaterials() : 1;
}
} // namespace

// a_ and b_ must not be null, because this list already calls them; blend_ is just stored here and
// checked in the body. The flags are true if either child has the property, since t may favour
// either one at a hit. The luminance bounds are added, which covers a mixture with weights between
// 0 and 1.
BlendMaterial::BlendMaterial(const std::vector<TextureUnit*>& textures_, const Reference<Material>& a_,
                             const Reference<Material>& b_, const Reference<DisplaceMatParameter>& blend_,
                             bool step_blend_)
    : Material(textures_, blendSampleCount(a_, b_))
    , a(a_)
    , b(b_)
    , blend(blend_)
    , step_blend(step_blend_)
    , is_dispersive(a_->dispersive() || b_->dispersive())
    , is_bumped(a_->bumped() || b_->bumped())
    , is_potentially_null(a_->potentiallyNull() || b_->potentiallyNull())
    , is_displacing(a_->displacing() || b_->displacing())
    , luminance_upper_bound(a_->luminanceUpperBound() + b_->luminanceUpperBound())
    , max_layer_index(std::max(a_->getMaxLayerIndex(), b_->getMaxLayerIndex()))
    , interior_medium(a_->getInteriorMedium() ? a_->getInteriorMedium() : b_->getInteriorMedium())
    , depth(std::max(depthOf(*a_), depthOf(*b_)) + 1)
    , reachable(std::min(reachableFrom(*a_) + reachableFrom(*b_) + 1, (uint64_t)1 << 62))
{
	checkParameterIsNonNull(blend, "blend");
	// One delta child is accepted; the blend is refused when both are.
	if(a->onlyDeltaScattering() && b->onlyDeltaScattering())
		throw MaterialExcep("Blend Material Error: both materials 'a' and 'b' are delta materials (specular or null)");
}

BlendMaterial::~BlendMaterial() {}

float BlendMaterial::evalBlendFactor(ThreadContext& context, const TexCoordEvaluator& tex_coords, const HitInfo& hit,
                                     const MaterialBinding& binding) const
{
	float t = blend->eval(context, hit, *this, binding, tex_coords);
	if(t < 0)
		t = 0;
	// Clamping keeps both weights, t and 1 - t, from going negative.
	if(t > 1)
		t = 1;
	// A step blend shows a single child at a hit; exactly 0.5 goes to b.
	if(step_blend)
		t = t >= 0.5f ? 1.0f : 0.0f;
	return t;
}

const Medium* BlendMaterial::getInteriorMedium() const
{
	// Fixed at construction: a's medium if it has one, otherwise b's, whatever the blend factor at
	// the hit.
	return interior_medium;
}

void BlendMaterial::evaluateBSDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
                                 const Vec4f& l, const Vec4f& v, const SpectralVector& wavelengths, bool delta,
                                 PolarisationVec& result) const
{
	const float t = evalBlendFactor(context, texCoordsForHit(hit), hit.hit_info, binding);
	const float wa = 1 - t, wb = t;
	result.set(0.0f);
	PolarisationVec part;
	// A child with weight 0 is not evaluated, so its part stays at the 0 set above. In a step
	// blend one child runs per call.
	if(wa > 0)
	{
		a->evaluateBSDF(context, hit, *binding.child_binding_a, l, v, wavelengths, delta, part);
		part *= wa;
		result += part;
	}
	if(wb > 0)
	{
		b->evaluateBSDF(context, hit, *binding.child_binding_b, l, v, wavelengths, delta, part);
		part *= wb;
		result += part;
	}
}

bool BlendMaterial::scatterSingleFreq(ThreadContext& context, const float* samples, unsigned int num_samples,
                                      const FullHitInfo& hit, const MaterialBinding& binding, float wavelength,
                                      const Vec4f& arrival_dir, bool adjoint, bool& delta_out,
                                      Vec4f& sampled_dir_out) const
{
	const float t = evalBlendFactor(context, texCoordsForHit(hit), hit.hit_info, binding);
	// For samples[0] uniform in [0, 1), b is picked with probability t: at t = 0.3 a sample of 0.2
	// picks b and 0.6 picks a. At t = 0 b is not picked, and at t = 1 a is not. The used sample is
	// dropped, so the child gets the pointer and count moved on by one.
	if(t > samples[0])
		return b->scatterSingleFreq(context, samples + 1, num_samples - 1, hit, *binding.child_binding_b, wavelength,
		                            arrival_dir, adjoint, delta_out, sampled_dir_out);
	return a->scatterSingleFreq(context, samples + 1, num_samples - 1, hit, *binding.child_binding_a, wavelength,
	                            arrival_dir, adjoint, delta_out, sampled_dir_out);
}

float BlendMaterial::scatterPDF(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding,
                                const Vec4f& d, const Vec4f& r, float wavelength, bool delta, bool adjoint) const
{
	const float t = evalBlendFactor(context, texCoordsForHit(hit), hit.hit_info, binding);
	const float wa = 1 - t, wb = t;
	// Either child could have produced the direction, so both densities count, weighted by the
	// chance that scatterSingleFreq picks that child.
	double p = 0;
	if(wa > 0)
		p += (double)wa * a->scatterPDF(context, hit, *binding.child_binding_a, d, r, wavelength, delta, adjoint);
	if(wb > 0)
		p += (double)wb * b->scatterPDF(context, hit, *binding.child_binding_b, d, r, wavelength, delta, adjoint);
	return (float)p;
}

void BlendMaterial::evaluateBump(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
                                 const TexCoordEvaluator& tex_coords, float& height, float& d_du, float& d_dv) const
{
	const float t = evalBlendFactor(context, tex_coords, hit, binding);
	float ha, ua, va, hb, ub, vb;
	a->evaluateBump(context, hit, *binding.child_binding_a, tex_coords, ha, ua, va);
	b->evaluateBump(context, hit, *binding.child_binding_b, tex_coords, hb, ub, vb);
	// The slopes get the same weights as the heights, with t taken as constant around the hit.
	height = (1 - t) * ha + t * hb;
	d_du = (1 - t) * ua + t * ub;
	d_dv = (1 - t) * va + t * vb;
}

void BlendMaterial::bindChildUVSets(const std::map<std::string, unsigned int>& uv_set_indices_by_name,
                                    MaterialBinding& binding) const
{
	// Fresh bindings replace earlier ones. This must run before the hit queries, which dereference
	// the child bindings without a null check. The binding is created before its child fills it
	// in.
	binding.child_binding_a = Reference<MaterialBinding>(new MaterialBinding(a));
	a->bindUVSets(uv_set_indices_by_name, *binding.child_binding_a);
	binding.child_binding_b = Reference<MaterialBinding>(new MaterialBinding(b));
	b->bindUVSets(uv_set_indices_by_name, *binding.child_binding_b);
}

bool BlendMaterial::isNullAtHit(ThreadContext& context, const TexCoordEvaluator& tex_coords, const HitInfo& hit,
                                const MaterialBinding& binding) const
{
	const float t = evalBlendFactor(context, tex_coords, hit, binding);
	const float wa = 1 - t, wb = t;
	// Where both children have weight the blend does not count as null, and they are not asked.
	// Otherwise the one child with weight decides.
	if(wa != 0 && wb != 0)
		return false;
	if(wa != 0)
		return a->isNullAtHit(context, tex_coords, hit, *binding.child_binding_a);
	return b->isNullAtHit(context, tex_coords, hit, *binding.child_binding_b);
}

bool BlendMaterial::isNonNullAtHit(ThreadContext& context, const FullHitInfo& hit, const MaterialBinding& binding) const
{
	const float t = evalBlendFactor(context, texCoordsForHit(hit), hit.hit_info, binding);
	const float wa = 1 - t, wb = t;
	// The counterpart of isNullAtHit: a true mixture counts as non-null without asking the
	// children, so the two methods agree there.
	if(wa != 0 && wb != 0)
		return true;
	if(wa != 0)
		return a->isNonNullAtHit(context, hit, *binding.child_binding_a);
	return b->isNonNullAtHit(context, hit, *binding.child_binding_b);
}

float BlendMaterial::evaluateDisplacement(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
                                          const TexCoordEvaluator& tex_coords) const
{
	const float t = evalBlendFactor(context, tex_coords, hit, binding);
	// Same weighting as the height in evaluateBump; both children are evaluated even if one has
	// weight 0.
	return (1 - t) * a->evaluateDisplacement(context, hit, *binding.child_binding_a, tex_coords) +
	       t * b->evaluateDisplacement(context, hit, *binding.child_binding_b, tex_coords);
}

void BlendMaterial::getEmittedSpectralRadiance(ThreadContext& context, const FullHitInfo& hit,
                                               const MaterialBinding& binding, const Vec4f& dir,
                                               const SpectralVector& wavelengths, SpectralVector& radiance_out,
                                               unsigned int& layer_out) const
{
	const float t = evalBlendFactor(context, texCoordsForHit(hit), hit.hit_info, binding);
	SpectralVector ra, rb;
	a->getEmittedSpectralRadiance(context, hit, *binding.child_binding_a, dir, wavelengths, ra, layer_out);
	b->getEmittedSpectralRadiance(context, hit, *binding.child_binding_b, dir, wavelengths, rb, layer_out);
	// The weights are applied after both calls, so the children report their full, unweighted
	// radiance.
	ra *= 1 - t;
	rb *= t;
	radiance_out = ra;
	radiance_out += rb;
}

float BlendMaterial::sampleEmissionProb(ThreadContext& context, const FullHitInfo& hit,
                                        const MaterialBinding& binding) const
{
	const float t = evalBlendFactor(context, texCoordsForHit(hit), hit.hit_info, binding);
	// The average of the children's values: 0.2 for a and 0.6 for b at t = 0.25 give 0.3.
	return (float)((double)(1 - t) * a->sampleEmissionProb(context, hit, *binding.child_binding_a) +
	               (double)t * b->sampleEmissionProb(context, hit, *binding.child_binding_b));
}

bool BlendMaterial::isTextureUsedDirectly(unsigned int i) const
{
	// The blend parameter is asked too, since it may use a texture that neither child uses.
	return blend->isTextureUsedDirectly(i) || a->isTextureUsedDirectly(i) || b->isTextureUsedDirectly(i);
}
