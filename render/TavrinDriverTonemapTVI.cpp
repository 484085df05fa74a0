// Offline tone mapping of a resumable render image ("--tonemap scene.tvs render.tvi out.png").
#include "geometry/Camera.h"
#include "geometry/IESData.h"
#include "geometry/ThreadContext.h"
#include "graphics/Bitmap.h"
#include "graphics/Image.h"
#include "graphics/TavrinImage.h"
#include "graphics/TavrinImageExcep.h"
#include "graphics/Watermarker.h"
#include "graphics/WatermarkerExcep.h"
#include "lang/llvm/VMFactory.h"
#include "materials/AdaptiveMeasuredBRDFData.h"
#include "materials/ComplexIOR.h"
#include "materials/MeasuredBRDFData.h"
#include "materials/PhongEnergyManager.h"
#include "materials/TextureServer.h"
#include "render/TavrinDriver.h"
#include "render/TavrinDriverExcep.h"
#include "scene/CameraParseSettings.h"
#include "scene/SceneLoader.h"
#include "scene/SceneLoaderExcep.h"
#include "scene/World.h"
#include "spectral/SingleFreq.h"
#include "utils/ConPrint.h"
#include "utils/FileUtils.h"
#include "utils/OutputCheck.h"
#include "utils/Profiler.h"
#include "utils/StringUtils.h"

#include <memory>

namespace
{

// The process-wide tables of the render core for the length of one tone mapping, deleted in the
// opposite order of their creation on every way out.
class OfflineTables
{
public:
	// A new table goes at the end here and at the start of the destructor, so that the two lists
	// stay mirrored.
	explicit OfflineTables(const std::string& base_dir)
	{
		SingleFreq::install(std::make_unique<SingleFreq>());
		TextureServer::install(std::make_unique<TextureServer>());
		ComplexIOR::install(std::make_unique<ComplexIOR>(base_dir));
		PhongEnergyManager::install(std::make_unique<PhongEnergyManager>());
		Profiler::install(std::make_unique<Profiler>());
		IESData::install(std::make_unique<IESData>());
		Lang::VMFactory::install(std::make_unique<Lang::VMFactory>());
		MeasuredBRDFData::install(std::make_unique<MeasuredBRDFData>());
		AdaptiveMeasuredBRDFData::install(std::make_unique<AdaptiveMeasuredBRDFData>());
	}
	~OfflineTables()
	{
		AdaptiveMeasuredBRDFData::destroy();
		MeasuredBRDFData::destroy();
		Lang::VMFactory::destroy();
		IESData::destroy();
		Profiler::destroy();
		PhongEnergyManager::destroy();
		ComplexIOR::destroy();
		TextureServer::destroy();
		SingleFreq::destroy();
	}
	// A copy would run the destructor a second time and destroy the shared tables while the first
	// object still relies on them.
	OfflineTables(const OfflineTables&) = delete;
	OfflineTables& operator=(const OfflineTables&) = delete;
};

} // namespace

// Loads the render image and the scene, checks that they fit together, then runs the same
// doTonemap as a live render and writes a PNG. Errors of the loaders are rethrown as
// TavrinDriverExcep, the one type the command line handler catches around this call.
void TavrinDriver::tonemapTVI(PrintOutput& out, const std::string& base_dir, const std::string& appdata_dir,
                              const std::string& scene_path, const std::string& tvi_path, const std::string& png_path)
{
	// Built before the slow loading, so a failure shows at once. Whether the watermark is wanted
	// is known only after the settings are read, hence the pointer that outlives the try block.
	std::unique_ptr<Watermarker> watermarker;
	try
	{
		watermarker = std::make_unique<Watermarker>(base_dir);
	}
	catch(const WatermarkerExcep& e)
	{
		throw TavrinDriverExcep(e.what());
	}

	out.print("Loading TVI '" + tvi_path + "'...");
	TavrinImage tvi;
	std::vector<Image> layers;
	std::vector<std::string> layer_names;
	try
	{
		// Fills the layers and also the header, whose sample count and render time are used
		// further down.
		tvi.read(tvi_path, layers, layer_names);
	}
	catch(const TavrinImageExcep& e)
	{
		throw TavrinDriverExcep("Error while trying to read tavrin image (TVI) from '" + tvi_path + "': " + e.what());
	}
	conPrint("tavrin_image.header.num_samples: " + doubleToString(tvi.header.num_samples, 5));

	RendererSettings settings;
	// Read before the scene, so the loader receives settings that already hold the values of the
	// ini file.
	parseIniFile(base_dir, settings, out);

	// The object needs its name: an unnamed temporary would destroy the tables again at the end of
	// this statement.
	const OfflineTables tables(base_dir);
	// Declared after the tables: the world and the loader go first.
	SceneLoader loader(base_dir, FileUtils::join(appdata_dir, "cache"));
	World world;

	out.print("Loading scene '" + scene_path + "'...");
	CameraParseSettings camera_settings;
	try
	{
		{
			// The inner braces end the context's life as soon as loading is done, before the
			// camera is built.
			ThreadContext context;
			loader.loadScene(context, world, FileUtils::getDirectory(scene_path), scene_path, false, settings, out,
			                 camera_settings);
		}
		// Must follow loadScene, which is handed camera_settings to fill in.
		world.setCamera(AlignedRef<Camera, 16>(loader.buildCamera(camera_settings, settings)));
	}
	catch(const SceneLoaderExcep& e)
	{
		throw TavrinDriverExcep("SceneLoaderExcep: " + e.what());
	}

	// Nothing is written before the picture is known not to replace an input.
	OutputCheck check;
	// Inputs are registered with the reason that completes the error text. The referenced files
	// are known only once the scene is loaded, so this check cannot move further up.
	check.protect(scene_path, "it is the scene file.");
	for(const std::string& input : loader.getReferencedFiles())
		check.protect(input, "the scene reads it ('" + input + "').");
	check.protect(tvi_path, "it is the render image being tone-mapped.");
	try
	{
		check.check("PNG", png_path);
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		throw TavrinDriverExcep(e.what());
	}

	// The film must have the size the scene's settings give it: the tone mapper reads it by those.
	checkFilmSize(settings);
	// The margin lies on both sides and is not multiplied by the factor: width 800, factor 2 and
	// margin 4 give 2 * 800 + 2 * 4 = 1608.
	const unsigned int want_w = (unsigned int)(settings.super_sample_factor * settings.width + 2 * settings.margin);
	const unsigned int want_h = (unsigned int)(settings.super_sample_factor * settings.height + 2 * settings.margin);
	// Has to come before the use of layers[0] below, and doTonemap would silently produce nothing
	// for an empty list.
	if(layers.empty())
		throw TavrinDriverExcep("The tavrin image (TVI) '" + tvi_path + "' holds no layers.");
	// Every layer is compared because the summing step takes its size from the first one only.
	for(const Image& layer : layers)
		if(layer.getWidth() != want_w || layer.getHeight() != want_h)
			throw TavrinDriverExcep("The tavrin image (TVI) '" + tvi_path + "' holds a film of " +
			                        toString(layer.getWidth()) + " x " + toString(layer.getHeight()) +
			                        " pixels, but the scene's settings give " + toString(want_w) + " x " +
			                        toString(want_h) + ".");
	// The camera gets the film's full size, margins and super-sampling included, because
	// diffraction is applied before downsizing. It is told the size before the filters are built.
	world.camera_ptr->prepareForDiffractionFilter((int)layers[0].getWidth(), (int)layers[0].getHeight());
	if(settings.aperture_diffraction)
	{
		world.camera_ptr->buildDiffractionFilter();
		// The filter image is built under the same two settings that make sumAndDiffract apply it.
		if(settings.post_process_diffraction)
			world.camera_ptr->buildDiffractionFilterImage(out);
	}

	std::vector<std::string> messages;
	std::vector<Vec3<float>> layer_gains;
	Image summed_image, scratch_image, out_image;
	// No text drawer is passed, so the picture carries no info line. The sample count and time
	// come from the file, as nothing was rendered in this process.
	doTonemap(layers, tvi.header.num_samples, messages, settings, layer_gains, summed_image, scratch_image,
	          world.camera_ptr, nullptr, tvi.header.render_time, out_image);
	for(const std::string& m : messages)
		out.print(m);

	Bitmap bitmap;
	out_image.copyToBitmap(bitmap);
	// Applied to the 8-bit copy, as in the live path, and before the file is written.
	if(settings.watermark)
		watermarker->watermarkImage(bitmap, false);
	// Unlike the periodic save of a render, nothing else would show that the picture is missing.
	writePNG(bitmap, png_path, out, tvi.header.num_samples, tvi.header.render_time, scene_path, settings);
}
