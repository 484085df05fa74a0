/*
 * Blends four neighbouring texels bilinearly and scales the bytes by 1/255; the scalar lookup runs
 * the colour lookup and reduces its result.
 */
#include "graphics/ByteTexture.h"

#include <cassert>
#include <utility>

ByteTexture::ByteTexture(Bitmap& b)
    : bitmap(std::move(b))
{
	assert(bitmap.getBytesPP() == 1 || bitmap.getBytesPP() == 3);
	// The move takes the pixel bytes but leaves the old width and height behind; a fresh Bitmap
	// resets those too.
	b = Bitmap();
}

ByteTexture::~ByteTexture() = default;

Colour3<float> ByteTexture::vec3SampleTiled(float u, float v) const
{
	const unsigned int w = bitmap.getWidth(), h = bitmap.getHeight();
	if(w == 0 || h == 0)
		return Colour3<float>(0.f);
	// The taps count texels, so RGB data multiplies each index by 3 before adding the channel.
	const BilinearTaps t = bilinearTaps(u, v, w, h);
	const unsigned char* d = bitmap.getData();
	const float k = 1.f / 255.f;
	if(bitmap.getBytesPP() == 1)
		return Colour3<float>((d[t.i00] * t.w00 + d[t.i10] * t.w10 + d[t.i01] * t.w01 + d[t.i11] * t.w11) * k);
	Colour3<float> c;
	for(unsigned int ch = 0; ch < 3; ++ch)
		c[ch] = (d[t.i00 * 3 + ch] * t.w00 + d[t.i10 * 3 + ch] * t.w10 + d[t.i01 * 3 + ch] * t.w01 +
		         d[t.i11 * 3 + ch] * t.w11) *
		        k;
	return c;
}

float ByteTexture::scalarSampleTiled(float u, float v) const
{
	const Colour3<float> c = vec3SampleTiled(u, v);
	return bitmap.getBytesPP() == 1 ? c.r : c.average();
}
