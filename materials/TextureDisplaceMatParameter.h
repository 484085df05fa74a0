#pragma once

#include "materials/DisplaceMatParameter.h"

#include <cstdint>
#include <vector>

class TextureUnit;

// A height from the material's texture unit texture_index at the raw UV coordinates of its bound UV set;
// bump derivatives by forward differences of half a texel, chained through the generator's partials.
class TextureDisplaceMatParameter final : public DisplaceMatParameter
{
public:
	// The unit must not change afterwards.
	TextureDisplaceMatParameter(const std::vector<TextureUnit*>& textures, uint32_t texture_index);

	float eval(ThreadContext& context, const HitInfo& hit, const Material& material, const MaterialBinding& binding,
	           const TexCoordEvaluator& tex_coords) const override;
	void getPartialDerivs(ThreadContext& context, const HitInfo& hit, const Material& material,
	                      const MaterialBinding& binding, const TexCoordEvaluator& tex_coords, float& value_out,
	                      float& d1_out, float& d2_out) const override;
	bool isZero() const override { return false; }
	bool isConstant() const override { return false; }
	float constantEval() const override { return 0; }
	bool isTextureUsedDirectly(unsigned int i) const override { return i == texture_index; }

	double getHalfStepU() const { return half_step_u; }
	double getHalfStepV() const { return half_step_v; }

private:
	uint32_t texture_index;
	double half_step_u, half_step_v;
	double recip_half_step_u, recip_half_step_v;
	float ds_du, ds_dv, dt_du, dt_dv;
};
