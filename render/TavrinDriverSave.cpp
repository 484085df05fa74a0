// Picture saving: every file is written through its temporary file (TempFileWrite), so the previous picture
// stays whole until the new one is complete.
#include "graphics/ImFormatExcep.h"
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
#include "scene/SceneLoader.h"
#include "spectral/ColourSpaceConverter.h"
#include "utils/FileUtils.h"
#include "utils/Lock.h"
#include "utils/OutputCheck.h"
#include "utils/StringUtils.h"
#include "utils/ThreadMessageSink.h"

#include <cmath>
#include <functional>
#include <map>

// The forgiving form of writePNG: a failed write becomes a warning on out, and the caller carries
// on. An empty bitmap still throws, because that test stands outside the try block. savePictures
// calls writePNG directly, since it needs the exception to try its fallback path.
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
		out.print("WARNING: Failed to save PNG to '" + path + "': " + e.what());
	}
}

void TavrinDriver::writePNG(const Bitmap& bitmap, const std::string& path, PrintOutput& out, double num_samples,
                            double render_time, const std::string& scene_file_path, const RendererSettings& s)
{
	if(bitmap.getWidth() == 0 || bitmap.getHeight() == 0)
		throw TavrinDriverExcep("zero width or height when trying to save PNG.");
	out.print("Saving tone-mapped PNG to '" + path + "'");

	// Samples per pixel is worked out from the bitmap's own size: 4800000 samples on 800 by 600,
	// or 480000 pixels, are stored as 10.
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
		PNGDecoder::write(bitmap, metadata, path);
		out.print("\tDone.");
	}
	catch(const ImFormatExcep& e)
	{
		throw TavrinDriverExcep("ImFormatExcep: " + e.what());
	}
}

void TavrinDriver::doSaveToneMappedEXR(const Image& image, const std::string& path, const Watermarker& watermarker,
                                       const RendererSettings& settings, PrintOutput& out)
{
	// The watermark goes on a copy because savePictures turns the same image into the PNG bitmap
	// afterwards and watermarks that separately. Marking the original would put the watermark on
	// the PNG twice.
	Image copy = image;
	if(settings.watermark)
		watermarker.watermarkImage(copy, false);
	out.print("Saving tone-mapped EXR to '" + path + "'");
	FilmPipeline::writeEXR(copy, path, out);
}

// Stores the untouched layers together with the sample count, render time and seed, which
// resumeFromImage takes back from the header.
void TavrinDriver::doSaveTvi(const std::vector<Image>& layers, const std::vector<std::string>& layer_names,
                             const std::string& path, double num_samples, double render_time, int super_sample_factor,
                             uint32_t seed_, PrintOutput& out)
{
	if(layers.empty() || layers[0].getWidth() == 0 || layers[0].getHeight() == 0)
		throw TavrinDriverExcep("Not saving image, has zero width or height.");
	out.print("Saving Tavrin image (.tvi) to '" + path + "'");
	try
	{
		TavrinImage::write(layers, layer_names, num_samples, super_sample_factor, path, render_time, seed_);
	}
	catch(const TavrinImageExcep& e)
	{
		throw TavrinDriverExcep(e.what());
	}
	out.print("\tdone.");
}

void TavrinDriver::saveImages()
{
	savePictures(false);
}

// Writes the requested pictures while holding the film's mutex, so they show the same samples. A
// periodic save returns true even after a failed write; false is returned only when, at the final
// save, a picture could be written neither to its path nor to the fallback.
bool TavrinDriver::savePictures(bool final_save)
{
	if(!film)
		return true;
	Lock lock(film->getMutex());
	const std::vector<Image>& layers = film->getLayers();
	const double n = film->getNumSamples();
	// Written as !(n > 0) so that a NaN count is turned away as well. Having nothing to save does
	// not count as a failure.
	if(!(n > 0) || layers.empty() || layers[0].getWidth() == 0 || layers[0].getHeight() == 0)
		return true;
	const double render_time = totalRenderTime();

	bool all_written = true;
	// One picture to its path; at the final save a picture that fails there goes to the renders folder.
	const auto save = [&](const std::string& kind, const std::string& path, const std::string& default_suffix,
	                      const std::function<void(const std::string&)>& write)
	{
		// write throws TavrinDriverExcep on failure. In a periodic save the message is enough, as
		// the next save tries again. In the final save the default path gets a second attempt,
		// unless it is the path that just failed, and after that the picture is given up while the
		// remaining ones are still tried.
		try
		{
			write(path);
			return;
		}
		catch(const TavrinDriverExcep& e)
		{
			// The render image is what a resumed render continues from: one that falls behind is an error.
			const bool error = final_save || kind == "TVI";
			print(std::string(error ? "ERROR" : "WARNING") + ": Failed to save " + kind + " to '" + path +
			      "': " + e.what());
		}
		if(!final_save)
			return;
		const std::string fallback = defaultOutputPath(default_suffix);
		if(fallback != path)
		{
			try
			{
				write(fallback);
				print("Saved the " + kind + " to '" + fallback + "' instead.");
				return;
			}
			catch(const TavrinDriverExcep& e)
			{
				print("ERROR: Failed to save " + kind + " to '" + fallback + "': " + e.what());
			}
		}
		print("ERROR: The " + kind + " of this render could not be written.");
		all_written = false;
	};

	if(settings.save_tvi)
		save("TVI", tvi_path, ".tvi",
		     [&](const std::string& p) {
			     doSaveTvi(layers, settings.getLayerNames(), p, n, render_time, settings.super_sample_factor, seed,
			               *this);
		     });

	if(settings.save_untonemapped_exr)
		save("un-tone-mapped EXR", untonemapped_exr_path, "_untonemapped.exr",
		     [&](const std::string& p)
		     {
			     doSaveUnToneMappedEXR(layers, p, n, summed_image, scratch_image, settings, layer_gains, camera(),
			                           *watermarker, *this);
		     });

	std::vector<std::string> messages;
	// Fills final_image, which both the tone-mapped EXR and the PNG below are made from, so it has
	// to run before them. It is given the same summed_image and scratch_image as the
	// un-tone-mapped EXR above, so the two steps must stay one after the other.
	doTonemap(layers, n, messages, settings, layer_gains, summed_image, scratch_image, camera(),
	          settings.info_overlay ? text_drawer.get() : nullptr, render_time, final_image);
	for(const std::string& m : messages)
		print(m);

	if(settings.save_tonemapped_exr)
		save("tone-mapped EXR", tonemapped_exr_path, "_tonemapped.exr",
		     [&](const std::string& p) { doSaveToneMappedEXR(final_image, p, *watermarker, settings, *this); });

	// The bitmap is marked after the conversion and before the PNG is written. Unlike the other
	// pictures, the PNG has no setting that turns it off.
	final_image.copyToBitmap(picture);
	if(settings.watermark)
		watermarker->watermarkImage(picture, false);
	save("PNG", png_path, ".png",
	     [&](const std::string& p) { writePNG(picture, p, *this, n, render_time, scene_path, settings); });
	return all_written;
}

// Has to run after loadScene, since the loader's list of referenced files is part of what the
// outputs are checked against. Pictures that are not asked for are skipped, so an unused path
// cannot stop a render.
void TavrinDriver::checkOutputPaths() const
{
	const struct
	{
		const char* kind;
		const std::string& path;
		bool asked;
	} outputs[] = {
	    {"PNG", png_path, true},
	    {"TVI", tvi_path, settings.save_tvi},
	    {"un-tone-mapped EXR", untonemapped_exr_path, settings.save_untonemapped_exr},
	    {"tone-mapped EXR", tonemapped_exr_path, settings.save_tonemapped_exr},
	};
	OutputCheck check;
	check.protect(scene_path, "it is the scene file.");
	for(const std::string& input : scene_loader->getReferencedFiles())
		check.protect(input, "the scene reads it ('" + input + "').");
	// The render image being resumed goes on as the render image, and as nothing else.
	if(!resume_path.empty())
		check.protect(resume_path, "it is the render image being resumed.");
	for(const auto& o : outputs)
	{
		if(!o.asked)
			continue;
		try
		{
			// The TVI row is recognised by the address of its path, which works because the table
			// holds references. Comparing text would also match another output with the same path
			// and let it pass as the resumed image.
			check.check(o.kind, o.path, &o.path == &tvi_path ? resume_path : std::string());
		}
		catch(const FileUtils::FileUtilsExcep& e)
		{
			throw TavrinDriverExcep(e.what());
		}
	}
}

// Does the final save once, after stop, a halt or saveFinalPicturesNow has asked for it. The done
// flag is set before the work, so a failed save is not repeated, and a later call returns true
// without saving. A false result means an error was reported in this call.
bool TavrinDriver::finishRender()
{
	if(!final_save_requested || final_save_done)
		return true;
	final_save_done = true;
	if(!film)
		return true;
	try
	{
		double total;
		{
			// The lock covers just this read: printSamplesPerSec and savePictures below take the
			// same mutex themselves.
			Lock lock(film->getMutex());
			total = film->getNumSamples();
		}
		// A film whose count is not a number of samples holds no picture to save: that is an error.
		if(!std::isfinite(total) || total < 0)
		{
			sink->handleMessage(
			    new ErrorMessage("The film's sample count is " + doubleToString(total, 5) + ": no picture saved."));
			return false;
		}
		if(!(total > 0))
		{
			print("Render stopped before its first sample: no picture saved.");
			return true;
		}
		printSamplesPerSec();
		return savePictures(true);
	}
	catch(const std::bad_alloc&)
	{
		sink->handleMessage(new ErrorMessage("Memory allocation failure while saving the final pictures."));
		return false;
	}
}

// Saves on demand to the given path, whatever save_untonemapped_exr says. The outcome goes to the
// sink as a message, so a missing film or a failed write does not reach the caller as a
// TavrinDriverExcep.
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
	// Held during the whole write, so the layers and the sample count stored with them belong
	// together.
	Lock lock(film->getMutex());
	try
	{
		// The time passed on includes that of an earlier, resumed render, so the total keeps
		// growing over repeated saves and resumes.
		doSaveTvi(film->getLayers(), settings.getLayerNames(), path, film->getNumSamples(), totalRenderTime(),
		          settings.super_sample_factor, seed, *this);
		sink->handleMessage(new TVISavedMessage());
	}
	catch(const TavrinDriverExcep& e)
	{
		sink->handleMessage(new ErrorMessage("Failed to save TVI: " + e.what()));
	}
}
