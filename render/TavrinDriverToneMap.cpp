// Film tone mapping: the film's layers scaled, summed, converted to RGB and downsized to the picture.
#include "geometry/Camera.h"
#include "graphics/MasterBuffer.h"
#include "graphics/TextDrawer.h"
#include "graphics/ToneMapper.h"
#include "graphics/Watermarker.h"
#include "render/BufferedPrintOutput.h"
#include "render/FilmPipeline.h"
#include "render/TavrinDriver.h"
#include "render/TavrinDriverExcep.h"
#include "render/TavrinVersion.h"
#include "spectral/ColourSpaceConverter.h"
#include "utils/Clock.h"
#include "utils/Lock.h"
#include "utils/StringUtils.h"

#include <cassert>
#include <cmath>
#include <limits>

namespace
{

// The film's layers weighted with scale = Wb * Hb / n and the layer gains, summed, and diffracted when
// both diffraction settings are on.
void sumAndDiffract(const std::vector<Image>& layers, double num_samples, const RendererSettings& settings,
                    std::vector<Vec3<float>>& layer_gains, Image& summed_image, Image& scratch_image,
                    const Camera* camera, std::vector<std::string>& messages)
{
	// The size is read from layer 0 alone, so every layer must share it. The layer list must not
	// be empty here, and both callers check that first.
	const unsigned int wb = layers[0].getWidth(), hb = layers[0].getHeight();
	// Buffer pixels over samples, so brightness does not depend on render length. A 1000 x 500
	// buffer with 2,000,000 samples gives 500,000 / 2,000,000 = 0.25. An infinite sample count
	// gives 0.
	const double scale = (double)(uint32_t)(wb * hb) / num_samples;
	FilmPipeline::fillLayerGains(settings, layers.size(), scale, layer_gains);
	FilmPipeline::sumBuffers(layer_gains, layers, summed_image);

	// A null camera skips the filter, whatever the settings say.
	if(camera && settings.aperture_diffraction && settings.post_process_diffraction)
	{
		BufferedPrintOutput buffered;
		camera->applyDiffractionFilterToImage(buffered, summed_image, scratch_image);
		// The filter writes into the scratch image. Copying back keeps the result in summed_image,
		// where the callers go on reading.
		summed_image = scratch_image;
		// Messages are collected instead of printed so that the caller chooses when they appear,
		// or drops them as the EXR save does.
		messages.insert(messages.end(), buffered.getEntries().begin(), buffered.getEntries().end());
	}
}

} // namespace

void TavrinDriver::doTonemap(const std::vector<Image>& layers, double num_samples, std::vector<std::string>& messages,
                             const RendererSettings& settings, std::vector<Vec3<float>>& layer_gains,
                             Image& summed_image, Image& scratch_image, const Camera* camera,
                             const TextDrawer* text_drawer, double elapsed_seconds, Image& out)
{
	// Cleared before the early return, so the caller never sees messages of an earlier call.
	messages.clear();
	// Without samples the scale would divide by zero. The output image is left as it was.
	if(num_samples <= 0 || layers.empty())
		return;

	sumAndDiffract(layers, num_samples, settings, layer_gains, summed_image, scratch_image, camera, messages);

	// Foreground alpha replaces tone mapping, so the tone mapper and the colour converter are
	// needed only in the other branch.
	if(settings.render_foreground_alpha)
	{
		FilmPipeline::foregroundAlpha(summed_image);
	}
	else
	{
		assert(settings.tone_mapper.getPointer() && settings.colour_space_converter.getPointer());
		const double* c = settings.colour_space_converter->getCombinedMatrix();
		const Matrix3<float> xyz_to_rgb((float)c[0], (float)c[1], (float)c[2], (float)c[3], (float)c[4], (float)c[5],
		                                (float)c[6], (float)c[7], (float)c[8]);
		settings.tone_mapper->toneMapImage(xyz_to_rgb, summed_image, scratch_image);
		// Both branches must leave their result in summed_image for the downsizing.
		summed_image = scratch_image;
	}

	FilmPipeline::downsize(settings, 1.0f, summed_image, out);

	// The region is half-open: with x1 = 10 and x2 = 20, columns 10 to 19 survive. The signed
	// casts keep a negative bound from turning into a huge unsigned number. This runs before the
	// text is drawn, which would otherwise be blacked out.
	if(settings.render_region_enabled)
		for(unsigned int y = 0; y < out.getHeight(); ++y)
			for(unsigned int x = 0; x < out.getWidth(); ++x)
				if((int)x < settings.render_region_x1 || (int)x >= settings.render_region_x2 ||
				   (int)y < settings.render_region_y1 || (int)y >= settings.render_region_y2)
					out.setPixel(x, y, Image::ColourType(0, 0, 0));

	if(text_drawer)
	{
		// Samples are counted per pixel of the finished picture, not of the larger film: 2,000,000
		// samples on 1000 x 500 pixels are 4 s/px.
		const double num_pixels = (double)out.getWidth() * (double)out.getHeight();
		const std::string line = tavrinVersionDescription() +
		                         " Elapsed: " + humanReadableDuration((int)elapsed_seconds) + ", " +
		                         doubleToString(num_samples / num_pixels, 2) + " s/px, " +
		                         doubleToString(num_samples / elapsed_seconds, 2) + " s/sec";
		text_drawer->drawText(line, out, 0, (int)out.getHeight() - 14);
	}
}

void TavrinDriver::toneMapToLDRBuffer(Mutex& bitmap_mutex, Bitmap& bitmap)
{
	if(!film)
		return;
	// Held until the function returns, and taken before the bitmap lock. Code that needs both must
	// keep this order, or two threads could block each other.
	Lock film_lock(film->getMutex());
	std::vector<std::string> messages;
	// The working images are members, so their storage can be reused by the next call. Without
	// samples final_image keeps its earlier content, which is still copied below.
	doTonemap(film->getLayers(), film->getNumSamples(), messages, settings, layer_gains, summed_image, scratch_image,
	          camera(), settings.info_overlay ? text_drawer.get() : nullptr, totalRenderTime(), final_image);
	{
		// Taken only after the slow tone mapping, so the bitmap's other users wait just for the
		// copy and the watermark.
		Lock bitmap_lock(bitmap_mutex);
		final_image.copyToBitmap(bitmap);
		if(settings.watermark)
			watermarker->watermarkImage(bitmap, false);
	}
	for(const std::string& m : messages)
		print(m);
}

void TavrinDriver::doSaveUnToneMappedEXR(const std::vector<Image>& layers, const std::string& path, double num_samples,
                                         Image& summed_image, Image& scratch_image, const RendererSettings& settings,
                                         std::vector<Vec3<float>>& layer_gains, const Camera* camera,
                                         const Watermarker& watermarker, PrintOutput& out)
{
	// A save that cannot produce a picture has to fail loudly, whereas doTonemap just returns.
	if(layers.empty() || layers[0].getWidth() == 0 || layers[0].getHeight() == 0)
		throw TavrinDriverExcep("Not saving image, has zero width or height.");

	// Before the first sample the picture is black rather than the film divided by zero.
	std::vector<std::string> dropped;
	sumAndDiffract(layers, num_samples > 0 ? num_samples : std::numeric_limits<double>::infinity(), settings,
	               layer_gains, summed_image, scratch_image, camera, dropped);

	// Same choice as in doTonemap, but a plain colour space conversion in place stands in for the
	// tone mapper.
	if(settings.render_foreground_alpha)
		FilmPipeline::foregroundAlpha(summed_image);
	else
		settings.colour_space_converter->convertFromXYZToSRGB(summed_image);

	Image image(settings.width, settings.height);
	// The limit is infinity here, where the tone-mapped path passes 1.
	FilmPipeline::downsize(settings, std::numeric_limits<float>::infinity(), summed_image, image);
	if(settings.watermark)
		watermarker.watermarkImage(image, false);

	out.print("Saving un-tone-mapped EXR to '" + path + "'");
	FilmPipeline::writeEXR(image, path, out);
}
