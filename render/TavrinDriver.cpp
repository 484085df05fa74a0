#include "render/TavrinDriver.h"

#include "geometry/IESData.h"
#include "graphics/Bitmap.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/Image.h"
#include "graphics/PNGDecoder.h"
#include "graphics/PerlinNoise.h"
#include "graphics/Splatter.h"
#include "graphics/TavrinImage.h"
#include "graphics/TavrinImageExcep.h"
#include "graphics/ToneMapperTest.h"
#include "graphics/Watermarker.h"
#include "graphics/WatermarkerExcep.h"
#include "materials/spectral/SingleFreq.h"
#include "render/LogMessage.h"
#include "render/RenderControlMessage.h"
#include "render/TavrinDriverExcep.h"
#include "render/TavrinVersion.h"
#include "render/TopLevelDriver.h"
#include "utils/Clock.h"
#include "utils/ConPrint.h"
#include "utils/FileUtils.h"
#include "utils/Lock.h"
#include "utils/Profiler.h"
#include "utils/StringUtils.h"
#include "utils/ThreadMessageSink.h"

#include <algorithm>
#include <map>

namespace
{

std::string defaultOutputPath(const std::string& appdata_dir, const std::string& name)
{
	return FileUtils::join(appdata_dir, FileUtils::join("renders", name));
}

// The render image's layers summed with the weight 1 / its sample count, normalised to an average
// luminance of 1; prints the sample count and the luminance under the given name.
Image readNormalisedFilm(const std::string& path, const std::string& name)
{
	TavrinImage tvi;
	std::vector<Image> layers;
	std::vector<std::string> names;
	tvi.read(path, layers, names);

	Image sum;
	if(!layers.empty())
	{
		sum.resize(layers[0].getWidth(), layers[0].getHeight());
		sum.zero();
		const float g = (float)(1.0 / tvi.header.num_samples);
		for(const Image& layer : layers)
			for(size_t i = 0; i < sum.numPixels() && i < layer.numPixels(); ++i)
				sum.getPixel(i) += layer.getPixel(i) * g;
	}
	sum.normalise();
	conPrint(name + ".header.num_samples: " + doubleToString(tvi.header.num_samples, 5));
	conPrint(path + " average luminance: " + doubleToStringScientific(sum.averageLuminance(), 7));
	return sum;
}

} // namespace

TavrinDriver::TavrinDriver(const std::string& base_dir_, const std::string& appdata_dir_,
                           const std::string& scene_path_, bool build_world_, ThreadMessageSink* sink_)
    : previous_render_time(0.0)
    , build_world(build_world_)
    , scene_path(scene_path_)
    , base_dir(base_dir_)
    , appdata_dir(appdata_dir_)
    , sink(sink_)
    , args({}, {})
    , built(false)
    , halt_requested(false)
{
	const std::string secs = toString((unsigned long long)getSecsSince1970());
	png_path = defaultOutputPath(appdata_dir, "im" + secs + ".png");
	tvi_path = defaultOutputPath(appdata_dir, "im" + secs + ".tvi");
	untonemapped_exr_path = defaultOutputPath(appdata_dir, "im" + secs + "_untonemapped.exr");
	tonemapped_exr_path = defaultOutputPath(appdata_dir, "im" + secs + "_tonemapped.exr");

	try
	{
		watermarker = std::make_unique<Watermarker>(base_dir);
	}
	catch(const WatermarkerExcep& e)
	{
		throw TavrinDriverExcep(e.what());
	}

	createCacheDirectories(appdata_dir, this);
}

TavrinDriver::~TavrinDriver()
{
	shutdown();
}

void TavrinDriver::shutdown()
{
	IESData::destroy();
	SingleFreq::destroy();
	Profiler::destroy();
}

void TavrinDriver::print(const std::string& text)
{
	Lock lock(mutex);
	sink->handleMessage(new LogMessage(text + "\n"));
}

void TavrinDriver::printStr(const std::string& text)
{
	Lock lock(mutex);
	sink->handleMessage(new LogMessage(text));
}

void TavrinDriver::init(const ArgumentParser& args_)
{
	args = args_;
	print(tavrinVersionDescription());

	Profiler::install(std::make_unique<Profiler>());
	SingleFreq::install(std::make_unique<SingleFreq>());
	IESData::install(std::make_unique<IESData>());

	// "--pack" and "--unpack", which come before "--dumpmetadata" and exclude it, are run by the scene
	// packer.
	if(args.isArgPresent("--dumpmetadata"))
	{
		std::map<std::string, std::string> metadata;
		try
		{
			metadata = PNGDecoder::getMetaData(args.getArgStringValue("--dumpmetadata"));
		}
		catch(const ImFormatExcep& e)
		{
			throw TavrinDriverExcep("ImFormatExcep: " + e.what());
		}
		print("------------ Metadata --------------");
		for(const auto& [key, value] : metadata)
			print(key + ": " + value);
		exitProcessNow(0);
	}

	// "--gen", "--gengraphs" and "--build_brdf" ask for micro-structure steps that do nothing here.

	if(args.isArgPresent("--diff"))
	{
		diffRenderImages(args.getArgStringValue("--diff", 0), args.getArgStringValue("--diff", 1),
		                 args.getArgStringValue("--diff", 2), args.getArgStringValue("--diff", 3));
		exitProcessNow(0);
	}

	if(args.isArgPresent("--buildspeedtest"))
	{
		conPrint("Tavrin has to be compile with BUILD_TESTS to run this test.");
		exitProcessNow(0);
	}
	else if(args.isArgPresent("--speedtest"))
	{
		Splatter::speedTest();
		exitProcessNow(0);
	}
	else if(args.isArgPresent("--tonemapspeedtest"))
	{
		ToneMapperTest::test();
		exitProcessNow(0);
	}

	PerlinNoise::init();

	if(args.isArgPresent("-o"))
		png_path = args.getArgStringValue("-o");
	if(args.isArgPresent("-tvio"))
		tvi_path = args.getArgStringValue("-tvio");
	if(args.isArgPresent("-texro"))
		tonemapped_exr_path = args.getArgStringValue("-texro");
	if(args.isArgPresent("-uexro"))
		untonemapped_exr_path = args.getArgStringValue("-uexro");

	if(args.isArgPresent("-halt"))
		settings.halt_time = args.getArgDoubleValue("-halt");
	if(args.isArgPresent("-haltspp"))
		settings.halt_samples_per_pixel = args.getArgDoubleValue("-haltspp");

	resume_path = "";
	if(args.isArgPresent("-r"))
	{
		resume_path = args.getArgStringValue("-r");
		print("Resuming with tavrin image buffer '" + resume_path + "'...");
	}

	if(scene_path.empty())
	{
		TopLevelDriver::printUsage();
		throw TavrinDriverExcep("No Scene file path specified.");
	}
	print("Scene file path: '" + scene_path + "'");
	scene_dir = FileUtils::getDirectory(scene_path);
}

void TavrinDriver::diffRenderImages(const std::string& a_path, const std::string& b_path, const std::string& out_path,
                                    const std::string& scale_text)
{
	float scale;
	try
	{
		scale = (float)stringToDouble(scale_text);
	}
	catch(const StringUtilsExcep& e)
	{
		// Checked before any work, so a bad scale is a clear error rather than an escaping exception.
		throw TavrinDriverExcep(e.what());
	}
	try
	{
		Image diff = readNormalisedFilm(a_path, "a_inimage");
		const Image b = readNormalisedFilm(b_path, "b_inimage");
		diff.subImage(b, 0, 0);
		conPrint("difference average luminance: " + doubleToStringScientific(diff.averageLuminance(), 7));

		diff.scale(scale);
		for(size_t i = 0; i < diff.numPixels(); ++i)
		{
			Image::ColourType& c = diff.getPixel(i);
			for(float* channel : {&c.r, &c.g, &c.b})
				*channel = std::min(1.0f, std::max(0.0f, *channel + 0.5f));
		}
		Bitmap bitmap;
		diff.copyRegionToBitmap(bitmap, 0, 0, (int)diff.getWidth(), (int)diff.getHeight());
		PNGDecoder::write(bitmap, {}, out_path);
	}
	catch(const ImFormatExcep& e)
	{
		throw TavrinDriverExcep("ImFormatExcep: " + e.what());
	}
	catch(const TavrinImageExcep& e)
	{
		throw TavrinDriverExcep("TavrinImageExcep: " + e.what());
	}
}

void TavrinDriver::buildScene(const unsigned int* /*seed_in*/, uint32_t& /*seed_out*/)
{
	throw TavrinDriverExcep("Scene building is not available in this build.");
}

bool TavrinDriver::mainThink()
{
	// Progress, periodic saving and the halt checks need a built scene.
	return false;
}

void TavrinDriver::getStats(uint64_t& total_samples, double& time_elapsed, double& samples_per_pixel) const
{
	total_samples = 0;
	samples_per_pixel = 0.0;
	time_elapsed = previous_render_time + render_timer.getSecondsElapsed();
}

void TavrinDriver::respondToRenderControlMessage(const RenderControlMessage& msg)
{
	if(msg.code == 0)
		render_timer.pause();
	else if(msg.code == 3)
		render_timer.unpause();
}

void TavrinDriver::createCacheDirectories(const std::string& appdata_dir, PrintOutput* out)
{
	const std::string cache = FileUtils::join(appdata_dir, "cache");
	try
	{
		FileUtils::createDirIfDoesNotExist(cache);
		FileUtils::createDirIfDoesNotExist(FileUtils::join(cache, "tree_cache"));
		FileUtils::createDirIfDoesNotExist(FileUtils::join(cache, "network_cache"));
		FileUtils::createDirIfDoesNotExist(FileUtils::join(cache, "elc_cache"));
		FileUtils::createDirIfDoesNotExist(FileUtils::join(appdata_dir, "renders"));
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		if(out)
			out->print("Warning: " + e.what());
	}
}

void TavrinDriver::tonemapTVI(PrintOutput& /*out*/, const std::string& /*base_dir*/, const std::string& /*appdata_dir*/,
                              const std::string& /*scene_path*/, const std::string& /*tvi_path*/,
                              const std::string& /*png_path*/)
{
	throw TavrinDriverExcep("Offline tone mapping is not available in this build.");
}
