// Picture saving: every file is written to its path + "_temp" and then moved over the path, so the
// previous picture stays whole until the new one is complete.
#include "graphics/ImFormatExcep.h"
#include "graphics/ImageExcep.h"
#include "graphics/MasterBuffer.h"
#include "graphics/PNGDecoder.h"
#include "graphics/TavrinImage.h"
#include "graphics/TavrinImageExcep.h"
#include "graphics/Watermarker.h"
#include "render/EXRSavedMessage.h"
#include "render/ErrorMessage.h"
#include "render/FilmPipeline.h"
#include "render/LogMessage.h"
#include "render/TVISavedMessage.h"
#include "render/TavrinDriver.h"
#include "render/TavrinDriverExcep.h"
#include "render/TavrinVersion.h"
#include "spectral/ColourSpaceConverter.h"
#include "utils/FileUtils.h"
#include "utils/Lock.h"
#include "utils/StringUtils.h"
#include "utils/ThreadMessageSink.h"

#include <cmath>
#include <limits>
#include <map>

using FilmPipeline::removeTemp;
using FilmPipeline::tempPath;

void TavrinDriver::savePNG(const Bitmap& bitmap, const std::string& path, PrintOutput& out, double num_samples,
                           double render_time, const std::string& scene_file_path, const RendererSettings& s)
{
	if(bitmap.getWidth() == 0 || bitmap.getHeight() == 0)
		throw TavrinDriverExcep("zero width or height when trying to save PNG.");
	try
	{
		writePNG(bitmap, path, out, num_samples, render_time, scene_file_path, s);
	}
	catch(const TavrinDriverExcep& e)
	{
		out.print("Warning: " + e.what());
	}
}

void TavrinDriver::writePNG(const Bitmap& bitmap, const std::string& path, PrintOutput& out, double num_samples,
                            double render_time, const std::string& scene_file_path, const RendererSettings& s)
{
	if(bitmap.getWidth() == 0 || bitmap.getHeight() == 0)
		throw TavrinDriverExcep("zero width or height when trying to save PNG.");
	out.print("Saving tone-mapped PNG to '" + path + "'");

	const double num_pixels = (double)bitmap.getWidth() * (double)bitmap.getHeight();
	const std::map<std::string, std::string> metadata = {
	    {"Tavrin version used", tavrinVersionDescription()},
	    {"scene_file_path", scene_file_path},
	    {"num_samples", doubleToString(num_samples, 5)},
	    {"samples_per_sec", doubleToString(num_samples / render_time, 5)},
	    {"samples_per_pixel", doubleToString(num_samples / num_pixels, 5)},
	    {"render time elapsed", doubleToString(render_time, 5)},
	    {"bidirectional", intToString(s.bidirectional ? 1 : 0)},
	    {"metropolis", intToString(s.metropolis ? 1 : 0)},
	    {"hybrid", intToString(s.hybrid ? 1 : 0)},
	    {"large_mutation_prob", doubleToString(s.large_mutation_prob, 5)},
	    {"max_change", doubleToString(s.max_change, 5)},
	    {"max_num_consec_rejections", intToString(s.max_num_consec_rejections)},
	    {"maxdepth", intToString(s.max_depth)},
	    {"num_threads", intToString(s.num_threads)},
	    {"super_sample_factor", intToString(s.super_sample_factor)},
	    {"width", intToString(s.width)},
	};
	try
	{
		PNGDecoder::write(bitmap, metadata, tempPath(path));
		FileUtils::moveFile(tempPath(path), path);
		out.print("\tDone.");
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		removeTemp(path);
		throw TavrinDriverExcep("FileUtils::FileUtilsExcep: " + e.what());
	}
	catch(const ImageExcep& e)
	{
		removeTemp(path);
		throw TavrinDriverExcep("ImageExcep: " + e.what());
	}
	catch(const ImFormatExcep& e)
	{
		removeTemp(path);
		throw TavrinDriverExcep("ImFormatExcep: " + e.what());
	}
}

void TavrinDriver::doSaveToneMappedEXR(const Image& image, const std::string& path, const Watermarker& watermarker,
                                       const RendererSettings& settings, PrintOutput& out)
{
	Image copy = image;
	if(settings.watermark)
		watermarker.watermarkImage(copy, false);
	out.print("Saving tone-mapped EXR to '" + path + "'");
	FilmPipeline::writeEXR(copy, path, out);
}

void TavrinDriver::doSaveTvi(const std::vector<Image>& layers, const std::vector<std::string>& layer_names,
                             const std::string& path, double num_samples, double render_time, int super_sample_factor,
                             uint32_t seed_, PrintOutput& out)
{
	if(layers.empty() || layers[0].getWidth() == 0 || layers[0].getHeight() == 0)
		throw TavrinDriverExcep("Not saving image, has zero width or height.");
	out.print("Saving Tavrin image (.tvi) to '" + path + "'");
	try
	{
		TavrinImage::write(layers, layer_names, num_samples, super_sample_factor, tempPath(path), render_time, seed_);
		FileUtils::moveFile(tempPath(path), path);
	}
	catch(const TavrinImageExcep& e)
	{
		removeTemp(path);
		throw TavrinDriverExcep(e.what());
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		removeTemp(path);
		throw TavrinDriverExcep(e.what());
	}
	out.print("\tdone.");
}

void TavrinDriver::saveImages()
{
	if(!film)
		return;
	Lock lock(film->getMutex());
	const std::vector<Image>& layers = film->getLayers();
	const double n = film->getNumSamples();
	if(!(n > 0) || layers.empty() || layers[0].getWidth() == 0 || layers[0].getHeight() == 0)
		return;
	const double render_time = totalRenderTime();

	if(settings.save_tvi)
	{
		try
		{
			doSaveTvi(layers, settings.getLayerNames(), tvi_path, n, render_time, settings.super_sample_factor, seed,
			          *this);
		}
		catch(const TavrinDriverExcep& e)
		{
			sink->handleMessage(new LogMessage("WARNING: Failed to save TVI: " + e.what()));
		}
	}

	if(settings.save_untonemapped_exr)
	{
		try
		{
			doSaveUnToneMappedEXR(layers, untonemapped_exr_path, n, summed_image, scratch_image, settings, layer_gains,
			                      camera(), *watermarker, *this);
		}
		catch(const TavrinDriverExcep& e)
		{
			sink->handleMessage(new LogMessage("WARNING: Failed to save EXR: " + e.what()));
		}
	}

	std::vector<std::string> messages;
	doTonemap(layers, n, messages, settings, layer_gains, summed_image, scratch_image, camera(),
	          settings.info_overlay ? text_drawer.get() : nullptr, render_time, final_image);
	for(const std::string& m : messages)
		print(m);

	if(settings.save_tonemapped_exr)
	{
		try
		{
			doSaveToneMappedEXR(final_image, tonemapped_exr_path, *watermarker, settings, *this);
		}
		catch(const TavrinDriverExcep& e)
		{
			sink->handleMessage(new LogMessage("WARNING: Failed to save EXR: " + e.what()));
		}
	}

	final_image.copyToBitmap(picture);
	if(settings.watermark)
		watermarker->watermarkImage(picture, false);
	try
	{
		savePNG(picture, png_path, *this, n, render_time, scene_path, settings);
	}
	catch(const TavrinDriverExcep& e)
	{
		sink->handleMessage(new LogMessage("WARNING: Failed to save PNG: " + e.what()));
	}
}

void TavrinDriver::saveEXR(const std::string& path)
{
	if(!film)
	{
		sink->handleMessage(new ErrorMessage("Failed to save EXR: Scene not built yet."));
		return;
	}
	Lock lock(film->getMutex());
	try
	{
		doSaveUnToneMappedEXR(film->getLayers(), path, film->getNumSamples(), summed_image, scratch_image, settings,
		                      layer_gains, camera(), *watermarker, *this);
		sink->handleMessage(new EXRSavedMessage());
	}
	catch(const TavrinDriverExcep& e)
	{
		sink->handleMessage(new ErrorMessage("Failed to save EXR: " + e.what()));
	}
}

void TavrinDriver::saveTVI(const std::string& path)
{
	if(!film)
	{
		sink->handleMessage(new ErrorMessage("Failed to save TVI: Scene not built yet."));
		return;
	}
	Lock lock(film->getMutex());
	try
	{
		doSaveTvi(film->getLayers(), settings.getLayerNames(), path, film->getNumSamples(), totalRenderTime(),
		          settings.super_sample_factor, seed, *this);
		sink->handleMessage(new TVISavedMessage());
	}
	catch(const TavrinDriverExcep& e)
	{
		sink->handleMessage(new ErrorMessage("Failed to save TVI: " + e.what()));
	}
}
