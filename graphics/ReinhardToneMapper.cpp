/*
 * Compresses a picture's brightness in place. One pass finds the mean luminance, then a parallel
 * pass scales each pixel independently by a factor taken from its own luminance, which keeps the
 * channel ratios until the final clamp.
 */
#include "graphics/ReinhardToneMapper.h"

#include "graphics/Image.h"
#include "graphics/ToneMapperExcep.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cmath>

ReinhardToneMapper::ReinhardToneMapper(float pre_scale_, float post_scale_, float burn_)
    : pre_scale(pre_scale_)
    , post_scale(post_scale_)
    , burn(burn_)
{
	// Written negated so that NaN is refused too.
	if(!(burn > 0))
		throw ToneMapperExcep("burn must be > 0");
}

void ReinhardToneMapper::mapRGB(Image& img) const
{
	const double mean_lum = img.averageLuminance();
	// A black or non-finite mean gives scale 0, hence a black picture.
	const float lum_scale = mean_lum > 0 && std::isfinite(mean_lum) ? (float)(pre_scale / mean_lum) : 0.f;
	const float recip_burn2 = 1.f / (burn * burn);
	Image::ColourType* d = img.getData();
	const long n = (long)img.numPixels();
#pragma omp parallel for schedule(static)
	for(long i = 0; i < n; ++i)
	{
		Image::ColourType& c = d[i];
		const float y = c.luminance();
		float f = 0;
		if(y > 0)
		{
			const float l = lum_scale * y;
			// l = burn gives exactly 1, the white point.
			const float ld = l * (1.f + l * recip_burn2) / (1.f + l);
			f = ld / y * post_scale;
		}
		// Negatives are cut before pow, which would return NaN for them.
		for(unsigned int k = 0; k < 3; ++k)
			c[k] = std::min(1.f, std::pow(std::max(0.f, c[k] * f), GAMMA));
	}
}

std::string ReinhardToneMapper::toXML() const
{
	return "<tonemapping><reinhard><pre_scale>" + floatToString(pre_scale) + "</pre_scale><post_scale>" +
	       floatToString(post_scale) + "</post_scale><burn>" + floatToString(burn) + "</burn></reinhard></tonemapping>";
}
