#pragma once

#include "materials/ScalarMatParameter.h"

#include <cstdint>

// The material's texture unit texture_index read at the raw UV coordinates of its bound UV set (the unit's
// coordinate generator is not applied).
class TextureScalarMatParameter final : public ScalarMatParameter
{
public:
	explicit TextureScalarMatParameter(uint32_t texture_index_)
	    : texture_index(texture_index_)
	{
	}

	float eval(ThreadContext& context, const FullHitInfo& hit, const Material& material, const MaterialBinding& binding,
	           const TexCoordEvaluator& tex_coords) const override;
	bool isZero() const override { return false; }
	bool isConstant() const override { return false; }
	float constantEval() const override { return 0; }
	bool isTextureUsedDirectly(unsigned int i) const override { return i == texture_index; }

private:
	uint32_t texture_index;
};
