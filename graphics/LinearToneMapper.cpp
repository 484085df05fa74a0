/*
 * Applies scale, gamma and an upper limit of 1 to the pixels in place, and writes the scale out as
 * XML.
 */
#include "graphics/LinearToneMapper.h"

#include "graphics/Image.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cmath>

LinearToneMapper::LinearToneMapper(float scale_)
    : scale(scale_)
{
}

void LinearToneMapper::mapRGB(Image& img) const
{
	float* d = &img.getData()->r;
	const long n = (long)img.numPixels() * 3;
#pragma omp parallel for schedule(static)
	// Negative values are cut to 0 before pow, which would return NaN for them.
	for(long i = 0; i < n; ++i)
		d[i] = std::min(1.f, std::pow(std::max(0.f, d[i]) * scale, GAMMA));
}

std::string LinearToneMapper::toXML() const
{
	return "<tonemapping><linear><scale>" + floatToString(scale) + "</scale></linear></tonemapping>";
}
