/*
 * Sets up and tears down the state of one render. The constructor loads the logo, makes the
 * folders and claims an output name; init then installs the process-wide tables, runs a one-shot
 * tool if the command line asks for one, and otherwise reads the settings and creates the World.
 * allocateFilm sizes the film and working images from those settings, so they must be final by
 * then. Errors of the lower layers are turned into TavrinDriverExcep, so callers need to catch one
 * type. The destructor finishes the render before it releases the tables.
 */
#include "render/TavrinDriver.h"

#include "geometry/Camera.h"
#include "geometry/IESData.h"
#include "graphics/Bitmap.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/Image.h"
#include "graphics/MasterBuffer.h"
#include "graphics/PNGDecoder.h"
#include "graphics/PerlinNoise.h"
#include "graphics/Splatter.h"
#include "graphics/TavrinImage.h"
#include "graphics/TavrinImageExcep.h"
#include "graphics/TextDrawer.h"
#include "graphics/ToneMapperTest.h"
#include "graphics/Watermarker.h"
#include "graphics/WatermarkerExcep.h"
#include "lang/llvm/VMFactory.h"
#include "materials/AdaptiveMeasuredBRDFData.h"
#include "materials/ComplexIOR.h"
#include "materials/MeasuredBRDFData.h"
#include "materials/PhongEnergyManager.h"
#include "materials/TextureServer.h"
#include "render/ErrorMessage.h"
#include "render/LogMessage.h"
#include "render/RenderControlMessage.h"
#include "render/TavrinDriverExcep.h"
#include "render/TavrinVersion.h"
#include "render/TopLevelDriver.h"
#include "scene/SceneLoader.h"
#include "scene/SceneLoaderExcep.h"
#include "scene/TavrinScenePacker.h"
#include "scene/TavrinScenePackerExcep.h"
#include "scene/World.h"
#include "spectral/SingleFreq.h"
#include "utils/Clock.h"
#include "utils/ConPrint.h"
#include "utils/FileUtils.h"
#include "utils/Lock.h"
#include "utils/OutputCheck.h"
#include "utils/Profiler.h"
#include "utils/StringUtils.h"
#include "utils/TavrinXMLDoc.h"
#include "utils/ThreadMessageSink.h"
#include "utils/TinyXmlWrapper.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <new>

namespace
{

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
		// The first layer sets the size of the sum. The loop below stops at the smaller pixel
		// count, so a layer of another size is never read or written past its end.
		sum.resize(layers[0].getWidth(), layers[0].getHeight());
		sum.zero();
		// Every layer gets the same weight: with 4 samples g is 0.25, so a pixel holding 2.0 in
		// one layer and 6.0 in another sums to 2.0.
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
    , world(nullptr)
    , scene_path(scene_path_)
    , base_dir(base_dir_)
    , appdata_dir(appdata_dir_)
    , seed(1)
    , sink(sink_)
    , scene_loader(std::make_unique<SceneLoader>(base_dir_, FileUtils::join(appdata_dir_, "cache")))
    , args({}, {})
    , built(false)
    , final_save_requested(false)
    , samples_at_render_start(0.0)
    , sampling_start_time(-1.0)
{
	// A throw here means the destructor will not run. That leaves nothing behind, because no
	// folder, reservation or table has been made yet.
	try
	{
		watermarker = std::make_unique<Watermarker>(base_dir);
	}
	catch(const WatermarkerExcep& e)
	{
		throw TavrinDriverExcep(e.what());
	}

	// The folders come first because the reservation file is created inside "renders". Passing
	// this is possible only because sink is already set: a failure is printed through it.
	createCacheDirectories(appdata_dir, this);
	reserveDefaultName();
}

// The reservation file outlives finishRender, so the default name stays held while the last
// pictures are written. An empty name_reservation means this driver created no such file, and
// nothing is removed.
TavrinDriver::~TavrinDriver()
{
	// A render that halted or was stopped and was not finished by its owner: the threads have ended by now.
	finishRender();
	if(!name_reservation.empty())
		std::remove(name_reservation.c_str());
	shutdown();
	watermarker.reset();
	film.reset();
	text_drawer.reset();
}

// With default_name "im1000", the suffix "_tonemapped.exr" gives "renders/im1000_tonemapped.exr"
// under the application-data folder. default_name must be set before the call.
std::string TavrinDriver::defaultOutputPath(const std::string& suffix) const
{
	return FileUtils::join(appdata_dir, FileUtils::join("renders", default_name + suffix));
}

void TavrinDriver::reserveDefaultName()
{
	const std::string secs = toString((unsigned long long)getSecsSince1970());
	const std::string renders = FileUtils::join(appdata_dir, "renders");
	for(unsigned int n = 1;; ++n)
	{
		// The first try has no number: for second 1000 the names are "im1000", "im1000_2",
		// "im1000_3" and so on. The four paths are set on each try, so they match default_name
		// however the loop ends.
		default_name = "im" + secs + (n == 1 ? std::string() : "_" + toString(n));
		png_path = defaultOutputPath(".png");
		tvi_path = defaultOutputPath(".tvi");
		untonemapped_exr_path = defaultOutputPath("_untonemapped.exr");
		tonemapped_exr_path = defaultOutputPath("_tonemapped.exr");
		// Bounds the search. The last name tried is kept, but name_reservation stays empty, so the
		// destructor has no file to delete.
		if(n >= 100000)
			return; // unreserved: no render saves there unless asked to
		// One existing picture of the four is enough to skip the name, since a later save could
		// replace it.
		if(FileUtils::fileExists(png_path) || FileUtils::fileExists(tvi_path) ||
		   FileUtils::fileExists(untonemapped_exr_path) || FileUtils::fileExists(tonemapped_exr_path))
			continue;
		const std::string reservation = FileUtils::join(renders, "." + default_name + ".reserved");
		try
		{
			// The exclusive creation decides between drivers that reach the same name together:
			// one gets true and keeps it, the other gets false and goes on to the next n.
			if(FileUtils::createFileExclusively(reservation))
			{
				name_reservation = reservation;
				return;
			}
		}
		catch(const FileUtils::FileUtilsExcep&)
		{
			// No renders folder (its failure was reported): the name stays unreserved, and a picture that
			// needs the folder will fail there with its own message.
			return;
		}
	}
}

// Exactly the reverse of the install order in init, with scene_loader, which the constructor made,
// released between the World and the tables it relies on. A table added to init needs its place
// here too.
void TavrinDriver::shutdown()
{
	PhongEnergyManager::destroy();
	ComplexIOR::destroy();
	TextureServer::destroy();
	delete world;
	// Makes camera() return null from here on instead of reading a deleted World.
	world = nullptr;
	// The loader's materials hold shader programs whose native code lives in the JIT engine below.
	scene_loader.reset();
	AdaptiveMeasuredBRDFData::destroy();
	MeasuredBRDFData::destroy();
	Lang::VMFactory::destroy();
	IESData::destroy();
	SingleFreq::destroy();
	Profiler::destroy();
}

void TavrinDriver::print(const std::string& text)
{
	// The mutex is held during the sink's call, so messages from several threads reach the sink
	// one at a time. A sink must not call print or printStr on this driver from within
	// handleMessage.
	Lock lock(mutex);
	sink->handleMessage(new LogMessage(text + "\n"));
}

void TavrinDriver::printStr(const std::string& text)
{
	// No line end is added, so a caller can build one line from several calls.
	Lock lock(mutex);
	sink->handleMessage(new LogMessage(text));
}

void TavrinDriver::init(const ArgumentParser& args_)
{
	args = args_;
	print(tavrinVersionDescription());

	// These tables are in place before the one-shot tools below run; those that depend on a scene
	// are installed at the end of init.
	Profiler::install(std::make_unique<Profiler>());
	SingleFreq::install(std::make_unique<SingleFreq>());
	IESData::install(std::make_unique<IESData>());
	Lang::VMFactory::install(std::make_unique<Lang::VMFactory>());
	MeasuredBRDFData::install(std::make_unique<MeasuredBRDFData>());
	AdaptiveMeasuredBRDFData::install(std::make_unique<AdaptiveMeasuredBRDFData>());

	// "--pack", "--unpack" and "--dumpmetadata" exclude one another: only the first present runs.
	if(args.isArgPresent("--pack"))
	{
		const std::string source = args.getArgStringValue("--pack", 0);
		try
		{
			// The last argument is false only for a source ending in "tvm". The name is lowered
			// first, so "Chair.TVM" counts as well.
			TavrinScenePacker::packScene(source, args.getArgStringValue("--pack", 1),
			                             !hasSuffix(::toLowerCase(source), "tvm"));
		}
		catch(const TavrinScenePackerExcep& e)
		{
			throw TavrinDriverExcep("TavrinScenePackerExcep: " + e.what());
		}
		exitProcessNow(0);
	}
	else if(args.isArgPresent("--unpack"))
	{
		const std::string archive = args.getArgStringValue("--unpack", 0);
		// The slave's bound on what an archive may unpack to, unless "--unpack_limit" (MiB) sets another.
		uint64_t limit = TavrinScenePacker::unpackedSizeLimitOf(archive);
		if(args.isArgPresent("--unpack_limit"))
		{
			const int mib = args.getArgIntValue("--unpack_limit");
			if(mib < 1)
				throw TavrinDriverExcep("--unpack_limit must be at least 1 (MiB), got " + intToString(mib) + ".");
			// MiB to bytes: 2 becomes 2097152. The cast comes before the shift because 4096 MiB is
			// already 2^32 bytes, too much for a 32-bit int.
			limit = (uint64_t)mib << 20;
		}
		try
		{
			TavrinScenePacker::unpack(archive, args.getArgStringValue("--unpack", 1), limit);
		}
		catch(const TavrinScenePackerExcep& e)
		{
			throw TavrinDriverExcep("TavrinScenePackerExcep: " + e.what());
		}
		exitProcessNow(0);
	}
	else if(args.isArgPresent("--dumpmetadata"))
	{
		// A std::map, so the entries print in key order, not in the order they have in the PNG.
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
	// Read before the command line's options, so that -halt and -haltspp below replace the values
	// from the file.
	parseIniFile(base_dir, settings, *this);
	resume_path = "";

	// The four path options are independent: each replaces one default path set by the
	// constructor, and a path without its option keeps the reserved name.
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

	if(args.isArgPresent("-r"))
	{
		// Only the path is stored at this point; the image is not opened here.
		resume_path = args.getArgStringValue("-r");
		print("Resuming with tavrin image buffer '" + resume_path + "'...");
	}

	// Tested after the one-shot tools, which therefore work without a scene, and before the World
	// is created.
	if(scene_path.empty())
	{
		TopLevelDriver::printUsage();
		throw TavrinDriverExcep("No Scene file path specified.");
	}
	print("Scene file path: '" + scene_path + "'");
	scene_dir = FileUtils::getDirectory(scene_path);

	// Held by a raw pointer so that shutdown can delete it at a set point among the tables. If an
	// install below throws, the finished driver object's destructor still frees it.
	world = new World();
	TextureServer::install(std::make_unique<TextureServer>());
	ComplexIOR::install(std::make_unique<ComplexIOR>(base_dir));
	PhongEnergyManager::install(std::make_unique<PhongEnergyManager>());
}

void TavrinDriver::parseIniFile(const std::string& dir, RendererSettings& settings_out, PrintOutput& out)
{
	const std::string path = FileUtils::join(dir, "inifile.xml");
	try
	{
		TavrinXMLDoc doc(path);
		const TiXmlElement* config = doc.getRootElement("config");
		SceneLoader::parseRendererSettings(SceneLoader::getChildElement(config, "renderer_settings"), settings_out,
		                                   out);
	}
	catch(const TavrinXMLDocExcep& e)
	{
		// This text is passed on as it is, while the two handlers below add the file path.
		throw TavrinDriverExcep(e.what());
	}
	catch(const SceneLoaderExcep& e)
	{
		throw TavrinDriverExcep("SceneLoaderExcep: " + e.what() + " (In file '" + path + "')");
	}
	catch(const TinyXMLWrapperExcep& e)
	{
		throw TavrinDriverExcep("TinyXMLWrapperExcep: " + e.what() + " (In file '" + path + "')");
	}
}

void TavrinDriver::parseRendererSettings(const std::string& xml, RendererSettings& settings_out, PrintOutput& out)
{
	TiXmlDocument doc;
	doc.Parse(xml.c_str());
	if(doc.Error())
		throw TavrinDriverExcep("Error while parsing XML: '" + xml + "': " + doc.ErrorDesc() + " Line " +
		                        intToString(doc.ErrorRow() + 1) + ", column " + intToString(doc.ErrorCol() + 1));
	TiXmlElement* config = doc.FirstChildElement("config");
	if(!config)
		throw TavrinDriverExcep("could not find root 'config' element in XML '" + xml + "'");
	try
	{
		// Fragments added one after another: a later element replaces an earlier one of its name.
		if(TiXmlElement* fragment = config->FirstChildElement("renderer_settings"))
			for(TiXmlElement* e = fragment->FirstChildElement(); e;)
			{
				// Fetched first because RemoveChild deletes e, after which its sibling link cannot
				// be read.
				TiXmlElement* next = e->NextSiblingElement();
				// Asks for a later sibling of the same name. With width 100, height 50, width 200,
				// the first width is removed and 200 remains; the last element of each name is
				// always kept.
				if(e->NextSiblingElement(e->ValueStr()))
					fragment->RemoveChild(e);
				e = next;
			}
		SceneLoader::parseRendererSettings(SceneLoader::getChildElement(config, "renderer_settings"), settings_out,
		                                   out);
	}
	catch(const SceneLoaderExcep& e)
	{
		throw TavrinDriverExcep("SceneLoaderExcep: " + e.what() + " (In XML '" + xml + "')");
	}
	catch(const TinyXMLWrapperExcep& e)
	{
		throw TavrinDriverExcep("TinyXMLWrapperExcep: " + e.what() + " (In XML '" + xml + "')");
	}
}

void TavrinDriver::checkFilmSize(const RendererSettings& s)
{
	// The factor and the sides are tested before the product, so no negative value reaches the
	// unsigned casts below.
	if(s.super_sample_factor < 1 || s.super_sample_factor > MAX_SUPER_SAMPLE_FACTOR)
		throw TavrinDriverExcep("super_sample_factor must be between 1 and " + intToString(MAX_SUPER_SAMPLE_FACTOR) +
		                        ", got " + intToString(s.super_sample_factor) + ".");
	if(s.width < 1 || s.width > MAX_IMAGE_SIZE || s.height < 1 || s.height > MAX_IMAGE_SIZE)
		throw TavrinDriverExcep("width and height must be between 1 and " + intToString(MAX_IMAGE_SIZE) + ", got " +
		                        intToString(s.width) + " x " + intToString(s.height) + ".");
	// Each factor is widened before multiplying, as the product can exceed 32 bits. At factor 2,
	// 10000 x 3300 gives 132000000 and passes the limit of 134217728; 10000 x 3400 gives 136000000
	// and is refused.
	const uint64_t film_pixels =
	    (uint64_t)s.width * (uint64_t)s.height * (uint64_t)s.super_sample_factor * (uint64_t)s.super_sample_factor;
	if(film_pixels > MAX_FILM_PIXELS)
		throw TavrinDriverExcep("The film of width " + intToString(s.width) + ", height " + intToString(s.height) +
		                        " and super_sample_factor " + intToString(s.super_sample_factor) + " has " +
		                        toString((unsigned long)film_pixels) +
		                        " film pixels (width x height x factor squared), more than the limit of " +
		                        toString((unsigned long)MAX_FILM_PIXELS) + ".");
}

void TavrinDriver::allocateFilm(unsigned int num_layers)
{
	checkFilmSize(settings);
	const unsigned int s = (unsigned int)settings.super_sample_factor, m = (unsigned int)settings.margin;
	const unsigned int w = (unsigned int)settings.width, h = (unsigned int)settings.height;
	// The margin is added on both sides in film pixels and is not multiplied by the factor: 800 x
	// 600 with factor 2 and margin 1 gives a buffer of 1602 x 1202.
	const unsigned int buffer_w = s * w + 2 * m, buffer_h = s * h + 2 * m;
	try
	{
		// The new film is built before an old one is released, so a repeated call needs memory for
		// both for a moment; if it fails, the old film stays.
		film = std::make_unique<MasterBuffer>(buffer_w, buffer_h, num_layers, w, h);
	}
	catch(const std::bad_alloc&)
	{
		throw TavrinDriverExcep("Memory allocation failure while allocating master buffer.");
	}
	try
	{
		// These two match the film buffer, margins included, while final_image and picture have
		// the output size. Should one of them fail to allocate, the film made above remains in
		// place.
		summed_image.resize(buffer_w, buffer_h);
		scratch_image.resize(buffer_w, buffer_h);
		final_image.resize(w, h);
		// Shown before the first sample: black, not whatever the memory held.
		final_image.zero();
		picture.resize(w, h, 3);
		picture.zero();
	}
	catch(const std::bad_alloc&)
	{
		throw TavrinDriverExcep("Memory allocation failure while allocating auxiliary buffer.");
	}
}

const Camera* TavrinDriver::camera() const
{
	// Null before init has created the World, and also while the World has no camera, so callers
	// must test the result.
	return world ? world->camera_ptr : nullptr;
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
	// Both inputs are registered before the output path is checked, and all of this happens before
	// either film is read.
	OutputCheck check;
	check.protect(a_path, "it is a render image being compared.");
	check.protect(b_path, "it is a render image being compared.");
	try
	{
		check.check("PNG", out_path);
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		throw TavrinDriverExcep(e.what());
	}
	try
	{
		// Each film is normalised on its own, so a difference in overall brightness cancels out
		// and only the distribution of light is compared.
		Image diff = readNormalisedFilm(a_path, "a_inimage");
		const Image b = readNormalisedFilm(b_path, "b_inimage");
		diff.subImage(b, 0, 0);
		// Printed before scaling, so the figure does not depend on the scale argument.
		conPrint("difference average luminance: " + doubleToStringScientific(diff.averageLuminance(), 7));

		diff.scale(scale);
		for(size_t i = 0; i < diff.numPixels(); ++i)
		{
			Image::ColourType& c = diff.getPixel(i);
			// Equal pixels become mid-grey 0.5. With scale 3, a difference of 0.1 gives 0.8, and
			// -0.2 gives -0.1, which is clamped to 0. Since 0.0f is the first argument of
			// std::max, a NaN also ends as 0.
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

void TavrinDriver::createCacheDirectories(const std::string& appdata_dir, PrintOutput* out)
{
	const std::string cache = FileUtils::join(appdata_dir, "cache");
	try
	{
		// The parent must exist before its three subfolders. The first failure skips all later
		// folders, "renders" included.
		FileUtils::createDirIfDoesNotExist(cache);
		FileUtils::createDirIfDoesNotExist(FileUtils::join(cache, "tree_cache"));
		FileUtils::createDirIfDoesNotExist(FileUtils::join(cache, "network_cache"));
		FileUtils::createDirIfDoesNotExist(FileUtils::join(cache, "elc_cache"));
		FileUtils::createDirIfDoesNotExist(FileUtils::join(appdata_dir, "renders"));
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		// With a null out the failure goes unreported, and the caller gets no other sign of it.
		if(out)
			out->print("Warning: " + e.what());
	}
}
