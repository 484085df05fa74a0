/*
 * A tone mapper with a single setting, given at construction, that rewrites the image it receives.
 */
#pragma once

#include "graphics/ToneMapper.h"

// min(1, (max(0, c) * scale)^(1/2.2)) per channel.
class LinearToneMapper : public ToneMapper
{
public:
	explicit LinearToneMapper(float scale);

	void mapRGB(Image& img) const override;
	std::string toXML() const override;

	float getScale() const { return scale; }

private:
	float scale;
};
