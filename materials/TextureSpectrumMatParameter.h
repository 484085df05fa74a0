#pragma once

#include "materials/SpectrumMatParameter.h"

#include <cstdint>

// The colour of the material's texture unit texture_index at the hit (through the unit's generator), as
// reflectance at the path's wavelengths.
class TextureSpectrumMatParameter final : public SpectrumMatParameter
{
public:
	explicit TextureSpectrumMatParameter(uint32_t texture_index_)
	    : texture_index(texture_index_)
	{
	}

	void eval(ThreadContext& context, const FullHitInfo& hit, const Material& material, const MaterialBinding& binding,
	          const Vec4f& dir_a, const Vec4f& dir_b, const SpectralVector& wavelengths,
	          SpectralVector& out) const override;
	bool isZero() const override { return false; }
	// No estimate: materials refuse non-constant base emission, the only parameter asked.
	float luminance() const override { return 0; }
	bool isTextureUsedDirectly(unsigned int i) const override { return i == texture_index; }

private:
	uint32_t texture_index;
};
