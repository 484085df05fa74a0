#pragma once

#include "graphics/Bitmap.h"
#include "graphics/Map2D.h"

// An 8-bit texture map over a bitmap of 1 (grey) or 3 (RGB) bytes per pixel; texel values
// are byte / 255, so it takes only unit-interval values. A grey map samples as (g, g, g).
class ByteTexture : public Map2D
{
public:
	// Takes the bitmap's contents (it is left empty). Requires 1 or 3 bytes per pixel.
	explicit ByteTexture(Bitmap& bitmap);
	~ByteTexture() override;

	unsigned int getWidth() const override { return bitmap.getWidth(); }
	unsigned int getHeight() const override { return bitmap.getHeight(); }
	Colour3<float> vec3SampleTiled(float u, float v) const override;
	// A grey map gives its channel, an RGB map the mean of the three.
	float scalarSampleTiled(float u, float v) const override;
	bool takesOnlyUnitIntervalValues() const override { return true; }

	unsigned int getNumChannels() const { return bitmap.getBytesPP(); }
	const Bitmap& getBitmap() const { return bitmap; }

private:
	Bitmap bitmap;
};
