#pragma once

#include "graphics/ToneMapper.h"

// Global Reinhard operator: with Y the pixel luminance and Ybar its mean over the picture,
// L = pre_scale * Y / Ybar, Ld = L (1 + L / burn^2) / (1 + L); the RGB is scaled by
// post_scale * Ld / Y, then gamma 1/2.2 and clamped to [0, 1]. burn > 0, else ToneMapperExcep.
class ReinhardToneMapper : public ToneMapper
{
public:
	ReinhardToneMapper(float pre_scale, float post_scale, float burn);

	void mapRGB(Image& img) const override;
	std::string toXML() const override;

	float getPreScale() const { return pre_scale; }
	float getPostScale() const { return post_scale; }
	float getBurn() const { return burn; }

private:
	float pre_scale;
	float post_scale;
	float burn;
};
