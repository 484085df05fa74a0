/*
 * Turns film layers into a picture: fillLayerGains makes one weight per layer, sumBuffers adds the
 * weighted layers into one buffer, and downsize brings that buffer to picture size.
 * foregroundAlpha rewrites a buffer in place as a grey ratio, and writeEXR stores an image.
 * Nothing is kept between calls; the caller owns the buffers.
 */
#include "render/FilmPipeline.h"

#include "graphics/ImageExcep.h"
#include "render/TavrinDriverExcep.h"
#include "utils/PrintOutput.h"

#include <cmath>

namespace FilmPipeline
{

void fillLayerGains(const RendererSettings& settings, size_t num_layers, double scale,
                    std::vector<Vec3<float>>& layer_gains)
{
	layer_gains.resize(num_layers);
	for(size_t i = 0; i < num_layers; ++i)
	{
		const Vec3<double> g = i < settings.layers.size() ? settings.layers[i].gain : Vec3<double>(1.0, 1.0, 1.0);
		layer_gains[i] = Vec3<float>((float)(scale * g.x), (float)(scale * g.y), (float)(scale * g.z));
	}
}

// Needs a gain for each layer, and layers of the same size as the first, whose pixel count drives
// the loop.
void sumBuffers(const std::vector<Vec3<float>>& layer_gains, const std::vector<Image>& layers, Image& summed)
{
	summed.resize(layers[0].getWidth(), layers[0].getHeight());
	// The loop below adds onto the buffer, so it must start at zero.
	summed.zero();
	Image::ColourType* dst = summed.getData();
	const size_t n = summed.numPixels();
	for(size_t l = 0; l < layers.size(); ++l)
	{
		const Vec3<float>& g = layer_gains[l];
		const Image::ColourType* src = layers[l].getData();
		for(size_t i = 0; i < n; ++i)
		{
			dst[i].r += src[i].r * g.x;
			dst[i].g += src[i].g * g.y;
			dst[i].b += src[i].b * g.z;
		}
	}
}

void foregroundAlpha(Image& image)
{
	Image::ColourType* p = image.getData();
	for(size_t i = 0; i < image.numPixels(); ++i)
	{
		const float x = std::isnan(p[i].r) || p[i].r < 0 ? 0.f : p[i].r;
		const float y = std::isnan(p[i].g) || p[i].g < 0 ? 0.f : p[i].g;
		// Red 3 and green 1 give 0.75; red -1 and green 2 give 0. The test avoids dividing 0 by 0.
		const float a = x + y > 0 ? x / (x + y) : 0.f;
		p[i] = Image::ColourType(a, a, a);
	}
}

void downsize(const RendererSettings& settings, float max_value, const Image& summed, Image& out)
{
	const int s = settings.super_sample_factor, m = settings.margin;
	const int wb = (int)summed.getWidth(), hb = (int)summed.getHeight();
	if(s < 2)
	{
		// A buffer 104 wide with margin 2 gives a picture 100 wide.
		out.resize((unsigned int)(wb - 2 * m), (unsigned int)(hb - 2 * m));
		summed.blitToImage(m, m, wb - m, hb - m, out, 0, 0);
	}
	else
	{
		FilterFunction& filter = *settings.downsize_filter;
		const float* kernel = filter.getFilterData(s);
		Image::collapseImageNew(s, m, filter.getFilterSpan(s), kernel, max_value, summed, out);
	}
}

void writeEXR(const Image& image, const std::string& path, PrintOutput& out)
{
	try
	{
		image.saveTo32BitExr(path);
	}
	catch(const ImageExcep& e)
	{
		// Rethrown as the driver's exception type, so callers need not know the image library's.
		throw TavrinDriverExcep(e.what());
	}
	out.print("\tDone.");
}

} // namespace FilmPipeline
