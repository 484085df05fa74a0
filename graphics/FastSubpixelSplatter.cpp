/*
 * Adds each sample to four neighbouring pixels with bilinear weights that sum to 1, writing
 * directly when all four lie on the image and going through SplatKernel::addWeighted at the
 * border.
 */
#include "graphics/FastSubpixelSplatter.h"

#include "graphics/SplatKernel.h"

#include <cmath>

void FastSubpixelSplatter::splatSamples(const Sample* samples, size_t num_samples, std::vector<Image>& layers) const
{
	SplatKernel::forEachSample(
	    samples, num_samples, layers, 0.5f,
	    [](Image& img, float px, float py, const Sample& smp)
	    {
		    // Relative to the pixel centres.
		    const float fx = px - 0.5f;
		    const float fy = py - 0.5f;
		    // floor rather than a plain cast: px = 0.2 gives fx = -0.3, which must land in pixel
		    // -1, while a cast would give 0.
		    const float flx = std::floor(fx);
		    const float fly = std::floor(fy);
		    const int x0 = (int)flx;
		    const int y0 = (int)fly;
		    // With px = 3.2, fx is 2.7, so x0 = 2 and ax = 0.7: pixel 2 gets 0.3 of the sample and
		    // pixel 3 gets 0.7.
		    const float ax = fx - flx;
		    const float ay = fy - fly;
		    // Pixels (x0, y0), (x0 + 1, y0), (x0, y0 + 1), (x0 + 1, y0 + 1).
		    const float f[4] = {(1.f - ax) * (1.f - ay), ax * (1.f - ay), (1.f - ax) * ay, ax * ay};
		    const int w = (int)img.getWidth();
		    if(x0 >= 0 && y0 >= 0 && x0 + 1 < w && y0 + 1 < (int)img.getHeight())
		    {
			    // All four on the image: the same sums, without a test each.
			    Image::ColourType* c = img.getData() + (size_t)y0 * (size_t)w + (size_t)x0;
			    Image::ColourType* const p[4] = {c, c + 1, c + w, c + w + 1};
			    for(int k = 0; k < 4; ++k)
			    {
				    p[k]->r += smp.X * f[k];
				    p[k]->g += smp.Y * f[k];
				    p[k]->b += smp.Z * f[k];
			    }
			    return;
		    }
		    // Bit 0 of k steps x and bit 1 steps y, the order in which f was filled.
		    for(int k = 0; k < 4; ++k)
			    SplatKernel::addWeighted(img, x0 + (k & 1), y0 + (k >> 1), smp, f[k]);
	    });
}

std::string FastSubpixelSplatter::description() const
{
	return "fastbox: bilinear sub-pixel box";
}
