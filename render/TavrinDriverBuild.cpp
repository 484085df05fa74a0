// Scene building: the scene into the World and the settings, the camera, the World build, the film and
// the working images, resuming, and the final settings of the render.
#include "geometry/Camera.h"
#include "geometry/FullHitInfo.h"
#include "geometry/Ray.h"
#include "geometry/ThreadContext.h"
#include "geometry/TransformKeyFrame.h"
#include "graphics/FilterFunction.h"
#include "graphics/MasterBuffer.h"
#include "graphics/Splatter.h"
#include "graphics/TavrinImage.h"
#include "graphics/TavrinImageExcep.h"
#include "graphics/TextDrawer.h"
#include "graphics/TextDrawerExcep.h"
#include "graphics/ToneMapper.h"
#include "materials/EmitterScale.h"
#include "materials/LensMaterial.h"
#include "materials/VoidMedium.h"
#include "render/BuildProgressMessage.h"
#include "render/GuiSettingsMessage.h"
#include "render/SceneInfoMessage.h"
#include "render/StatusMessage.h"
#include "render/TavrinDriver.h"
#include "render/TavrinDriverExcep.h"
#include "scene/CameraParseSettings.h"
#include "scene/Object.h"
#include "scene/SceneLoader.h"
#include "scene/SceneLoaderExcep.h"
#include "scene/World.h"
#include "scene/WorldExcep.h"
#include "utils/FileUtils.h"
#include "utils/Lock.h"
#include "utils/PlatformUtils.h"
#include "utils/StringUtils.h"
#include "utils/ThreadMessageSink.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace
{

// Shortest form of a value for a message: 16, 5.5, 0.001.
std::string shortNumber(double x)
{
	// %g keeps six significant digits and drops trailing zeros, so 16.0 becomes 16 and 1234567
	// becomes 1.23457e+06. The result always fits in the buffer.
	char buf[64];
	std::snprintf(buf, sizeof(buf), "%g", x);
	return buf;
}

// A halt option of the command line, and the later settings source (if any) whose value replaced it.
class HaltOptionOverride
{
public:
	// Takes the member's current value as the option's value, so it has to be constructed after
	// the command line reached the settings and before the scene file is loaded. With -halt 16 and
	// a scene that sets 5.5, the later report reads "halt_time 5.5 from the scene file is used,
	// not -halt 16".
	HaltOptionOverride(const ArgumentParser& args, const char* option_, const char* key_,
	                   double RendererSettings::*member_, const RendererSettings& settings)
	    : option(option_)
	    , key(key_)
	    , member(member_)
	    , given(args.isArgPresent(option_))
	    , option_value(settings.*member_)
	    , last_value(option_value)
	{
	}

	// Called after each source is applied, in their order: a source that changed the value takes the credit.
	void sourceApplied(const RendererSettings& settings, const std::string& name)
	{
		// Compares with the value left by the previous source, not with the option's: a source
		// that repeats the value in force gets no credit, and the last one to change it is named.
		if(given && settings.*member != last_value)
			source = name;
		last_value = settings.*member;
	}

	// One line naming the value used and why, when it is not the option's.
	void report(const RendererSettings& settings, PrintOutput& out) const
	{
		// source stays empty when the option was not given, so that case ends here too. The second
		// test covers a value that came back: option 60, scene 30, --settings 60 leaves a source
		// but nothing to report.
		if(source.empty() || settings.*member == option_value)
			return;
		out.print("Note: " + key + " " + shortNumber(settings.*member) + " from " + source + " is used, not " + option +
		          " " + shortNumber(option_value) + " (" + source + " takes precedence over " + option + ").");
	}

private:
	std::string option, key;
	// A pointer to member lets the same class follow halt_time and halt_samples_per_pixel, read
	// from whichever settings object is passed in.
	double RendererSettings::*member;
	bool given;
	double option_value, last_value;
	std::string source;
};

// One line for an output path given on the command line whose file the settings do not ask for.
void reportUnwrittenOutput(const ArgumentParser& args, const char* option, bool saved, const std::string& key,
                           PrintOutput& out)
{
	// saved has to be the flag as it stands after the last settings source, or the note could
	// announce a file as unwritten that a later source turns on.
	if(saved || !args.isArgPresent(option))
		return;
	out.print(std::string("Note: ") + option + " " + args.getArgStringValue(option) + " will not be written: " + key +
	          " is off (turn it on with <" + key + ">true</" + key +
	          "> in the scene's renderer_settings or in --settings).");
}

} // namespace

// Call it before buildScene: the loader needs the flag before it loads the scene, and buildScene
// reads saves_pictures to decide whether checkOutputPaths runs.
void TavrinDriver::refuseReferencesOutsideSceneFolder()
{
	scene_loader->setRefuseOutsideReferences(true);
	saves_pictures = false;
}

// Settings are layered in a fixed order: values already in settings, the scene file, --settings,
// the forced modes, --ptest, then the single command line options read here. Each step relies on
// the ones before it: the camera needs the final sizes, the film needs the world's layer count,
// and resuming needs the film. Loader, World and TextDrawer exceptions and failed allocations
// leave as TavrinDriverExcep, and built is set only near the end, after the steps that can refuse
// the scene.
void TavrinDriver::buildScene(const unsigned int* seed_in, uint32_t& seed_out, Rect2<double>& render_region_out)
{
	try
	{
		sink->handleMessage(new StatusMessage("Building scene."));
		sink->handleMessage(new BuildProgressMessage(0.0, "Loading scene."));

		// The scene, "--settings" and "--ptest" win over "-halt" and "-haltspp"; the user is told when they do.
		HaltOptionOverride halt_override(args, "-halt", "halt_time", &RendererSettings::halt_time, settings);
		HaltOptionOverride halt_spp_override(args, "-haltspp", "halt_samples_per_pixel",
		                                     &RendererSettings::halt_samples_per_pixel, settings);
		// Has to run straight after each source. If one were skipped, its change would be credited
		// to the next source.
		auto sourceApplied = [&](const std::string& name)
		{
			halt_override.sourceApplied(settings, name);
			halt_spp_override.sourceApplied(settings, name);
		};

		CameraParseSettings camera_settings;
		try
		{
			ThreadContext context;
			context.stop_request = stop_request;
			scene_loader->loadScene(context, *world, scene_dir, scene_path, build_world, settings, *this,
			                        camera_settings);
		}
		catch(const SceneLoaderExcep& e)
		{
			throw TavrinDriverExcep("SceneLoaderExcep: " + e.what());
		}
		sourceApplied("the scene file");

		if(args.isArgPresent("--settings"))
		{
			// The option's text is a run of child elements without a root, so it is wrapped into
			// the full config document the parser takes. It is applied after the scene file and
			// therefore wins over it.
			parseRendererSettings("<?xml version=\"1.0\" encoding=\"utf-8\"?><config><renderer_settings>" +
			                          args.getArgStringValue("--settings") + "</renderer_settings></config>",
			                      settings, *this);
			sourceApplied("--settings");
		}

		// Sizes from every source are known now; nothing below may divide by or allocate from bad ones.
		checkFilmSize(settings);
		// So are the pictures asked for: a render whose pictures cannot be written does not start.
		if(saves_pictures)
			checkOutputPaths();

		sink->handleMessage(new BuildProgressMessage(0.2, "Building Camera."));
		try
		{
			// The camera is built from the settings as well as from the scene's camera data, so
			// this waits until --settings has been applied. Everything below that uses camera_ptr
			// depends on it.
			world->setCamera(AlignedRef<Camera, 16>(scene_loader->buildCamera(camera_settings, settings)));
		}
		catch(const SceneLoaderExcep& e)
		{
			throw TavrinDriverExcep("SceneLoaderExcep: " + e.what());
		}

		{
			// The camera also goes into the world as an object, with itself as the geometry. A
			// single key frame at time 0 with no translation or rotation keeps it where its own
			// geometry puts it. The material, emitter scale and IES lists have one entry each, and
			// the null entry means no IES data.
			qz::Vector<TransformKeyFrame, 16> frames;
			frames.push_back(TransformKeyFrame(0.0, Vec4f(0, 0, 0, 1), Quat<float>::identity()));
			const std::vector<Reference<Material>> materials(
			    1, Reference<Material>(new LensMaterial(world->default_medium)));
			world->insertCameraObject(std::make_unique<Object>(
			    AlignedRef<Geometry, 16>(world->camera_ptr), frames, Matrix3<float>::identity(), materials,
			    std::vector<EmitterScale>(1), std::vector<const IESDatum*>(1, nullptr)));
		}

		// The forced modes overwrite what the scene or --settings chose, and must do so before
		// world->build, which is given settings.bidirectional. Both blocks can apply: an alpha
		// render on the GPU ends with metropolis, bidirectional and hybrid off and batched on.
		if(settings.render_foreground_alpha)
		{
			print("Rendering foreground alpha mask image");
			print("Forcing metropolis, bidirectional, hybrid=false");
			settings.metropolis = settings.bidirectional = settings.hybrid = false;
		}
		if(settings.gpu)
		{
			print("Rendering with GPU acceleration");
			print("Forcing bidirectional=false, hybrid=false, batched=true");
			settings.bidirectional = settings.hybrid = false;
			settings.batched = true;
		}

		sink->handleMessage(new BuildProgressMessage(0.4, "Building world."));
		// The light source check and the autofocus sit inside this branch because both depend on
		// the built world; autofocus traces a ray through it.
		if(build_world)
		{
			world->shutter_start = 0.0;
			world->shutter_end = 1.0;
			try
			{
				ThreadContext context;
				context.stop_request = stop_request;
				world->build(context, settings.bidirectional, appdata_dir, settings.cache_trees,
				             (double)settings.height, settings, *this, world->shutter_start, world->shutter_end);
			}
			catch(const WorldExcep& e)
			{
				throw TavrinDriverExcep(e.what());
			}
			if(!world->lightSourceInserted())
				throw TavrinDriverExcep("Scene must contain at least one light source.");

			Camera& cam = *world->camera_ptr;
			if(cam.getAutofocus())
			{
				// Autofocus shoots one ray from the middle of the lens, sample (0.5, 0.5),
				// straight ahead at time 0, which is the shutter start. A hit at 2.5 m focuses at
				// 2.5, one at 0.00001 m is raised to 0.0001, and a miss gives 1e8, in effect
				// infinity. The miss is recognised by hit_object, not by the returned distance.
				Vec4f lens_cs, lens_ws;
				cam.sampleLensPos(Vec2<float>(0.5f, 0.5f), 0.0, lens_cs, lens_ws);
				Ray ray;
				World::makeRay(lens_ws, cam.getForwardsDirF(0.0), ray);
				ThreadContext context;
				FullHitInfo hit;
				const double d = world->traceRay(ray, world->shutter_start, context, nullptr, 0, hit);
				const double focus = hit.hit_object ? std::max(d, 1e-4) : 1e8;
				print("AutoFocus: setting camera focus distance to " + doubleToString(focus, 5) + " m.");
				cam.setFocusDistance(focus);
			}
		}

		sink->handleMessage(new BuildProgressMessage(0.6, "Allocating master buffer."));
		const unsigned int num_layers = world->getNumLayers();
		sink->handleMessage(new BuildProgressMessage(0.8, "Allocating auxiliary buffers."));
		allocateFilm(num_layers);
		// The size is read back from the film because it can differ from settings.width and
		// settings.height; the summary prints both as image size and internal size.
		const unsigned int buffer_w = film->getLayers()[0].getWidth(), buffer_h = film->getLayers()[0].getHeight();

		print("Num buffer layers: " + toString(num_layers));
		// The cast comes before the multiplication, so the total for many large layers is computed
		// in at least 64 bits. The first layer's size stands for every layer.
		print("Master buffer size: " +
		      getNiceByteSize((unsigned long long)film->getLayers()[0].getByteSize() * num_layers));
		print("Auxiliary buffer size: " +
		      getNiceByteSize((unsigned long long)(summed_image.getByteSize() + scratch_image.getByteSize() +
		                                           final_image.getByteSize() + picture.getByteSize())));

		// The camera is told the film's size, not the output size, before any filter is built. The
		// filter image is needed only when diffraction is also applied as a post-process, hence
		// the nested test.
		world->camera_ptr->prepareForDiffractionFilter((int)buffer_w, (int)buffer_h);
		if(settings.aperture_diffraction)
		{
			sink->handleMessage(new BuildProgressMessage(0.9, "Building diffraction filter"));
			world->camera_ptr->buildDiffractionFilter();
			if(settings.post_process_diffraction)
				world->camera_ptr->buildDiffractionFilterImage(*this);
		}

		// Resuming comes before the seed is settled, because it sets seed from the file. A seed
		// from the caller then wins: a file with seed 5 gives 105, but with seed_in pointing at 7
		// the render uses 7, and seed_out reports that.
		if(!resume_path.empty())
			resumeFromImage();

		if(seed_in)
			seed = *seed_in;
		seed_out = seed;

		if(args.isArgPresent("--ptest"))
		{
			print("**********Running performance test...************");
			// Periods of 1e9 s, over 31 years, switch off periodic saving and display in practice,
			// and the run halts after 15 s. The option -image_save_period is read afterwards and
			// can still shorten the saving period.
			settings.image_save_period = 1e9;
			settings.display_period = 1e9;
			settings.halt_time = 15;
			sourceApplied("--ptest");
		}
		if(args.isArgPresent("-frame_upload_period"))
			settings.frame_upload_period = args.getArgDoubleValue("-frame_upload_period");
		if(args.isArgPresent("-image_save_period"))
			settings.image_save_period = args.getArgDoubleValue("-image_save_period");
		// The notes wait until here because --ptest is the last source that can change a halt
		// value.
		halt_override.report(settings, *this);
		halt_spp_override.report(settings, *this);
		reportUnwrittenOutput(args, "-tvio", settings.save_tvi, "save_tvi", *this);
		reportUnwrittenOutput(args, "-uexro", settings.save_untonemapped_exr, "save_untonemapped_exr", *this);
		reportUnwrittenOutput(args, "-texro", settings.save_tonemapped_exr, "save_tonemapped_exr", *this);

		printSettingsSummary(buffer_w, buffer_h);

		if(args.isArgPresent("-t"))
		{
			// An explicit -t wins over the automatic choice. With neither, num_threads stays as
			// the settings have it.
			const int n = args.getArgIntValue("-t");
			if(n < 1)
				throw TavrinDriverExcep("Need to have at least one thread.");
			settings.num_threads = n;
			print("Using " + intToString(n) + " thread(s).");
		}
		else if(settings.auto_choose_num_threads)
		{
			const unsigned int n = PlatformUtils::getNumLogicalProcessors();
			print("Auto setting number of threads to " + toString(n) + ".");
			settings.num_threads = (int)n;
		}

		// The region is given in output pixels, with x2 and y2 as exclusive ends. At width 800, x1
		// = 0 and x2 = 800 covers the full width, while x1 = x2 = 400 is refused as empty. The
		// checks come before computeNormedRenderRegion uses the values.
		if(settings.render_region_enabled)
		{
			if(settings.render_region_x1 < 0 || settings.render_region_y1 < 0)
				throw TavrinDriverExcep("render region x1 and y1 must be >= 0");
			if(settings.render_region_x2 > settings.width || settings.render_region_y2 > settings.height)
				throw TavrinDriverExcep("render region x2 must be <= width, and y2 must be <= height");
			if(settings.render_region_x1 >= settings.render_region_x2 ||
			   settings.render_region_y1 >= settings.render_region_y2)
				throw TavrinDriverExcep("render region x1 must be < x2, and y1 must be < y2");
		}
		render_region_out = settings.computeNormedRenderRegion();

		try
		{
			// Loaded even when info_overlay is off, because updateXMLElement can turn the overlay
			// on while the render runs and savePictures then passes this drawer to the tone
			// mapping.
			text_drawer = std::make_unique<TextDrawer>(FileUtils::join(base_dir, "font.png"),
			                                           FileUtils::join(base_dir, "font.ini"));
		}
		catch(const TextDrawerExcep& e)
		{
			throw TavrinDriverExcep("TextDrawerExcep: " + e.what());
		}

		// One settings entry per film layer: extra entries are dropped and missing ones added.
		// guiSettingsXML lists these entries, so the resize has to come first.
		settings.layers.resize(num_layers);
		sink->handleMessage(new GuiSettingsMessage(guiSettingsXML()));

		print("Finished initialisation (Time Taken: " + doubleToString(render_timer.getSecondsElapsed(), 5) + " s)");
		// The render clock restarts here, so scene building does not count as render time. Time
		// from a resumed image is kept apart in previous_render_time, which totalRenderTime adds.
		render_timer = Timer();
		{
			Lock lock(film->getMutex());
			// Taken after resuming, so samples read from a file are not mistaken for new ones.
			// After resuming at 1000000 samples, mainThink needs a higher total, or a
			// first-samples time from the film, before it starts the halt time. The value -1 in
			// sampling_start_time means sampling has not started.
			samples_at_render_start = film->getNumSamples();
		}
		film->watchFirstSamples();
		sampling_start_time = -1.0;

		built = true;
		sink->handleMessage(new StatusMessage("Scene built."));
		sink->handleMessage(new BuildProgressMessage(1.0, "Scene built."));
		sink->handleMessage(new SceneInfoMessage(num_layers, (uint32_t)world->objects.size(),
		                                         world->numDynamicObjects(), world->numUniqueTriangles(),
		                                         world->totalNumTriangles()));
	}
	catch(const std::bad_alloc&)
	{
		throw TavrinDriverExcep("Memory allocation failure while initialising Tavrin.");
	}
}

// Reads the file straight into the film's own layers under the film's mutex, so the film must
// already have been allocated for this scene. Each failure path restores size and layer count and
// clears the pixels before throwing.
void TavrinDriver::resumeFromImage()
{
	Lock lock(film->getMutex());
	std::vector<Image>& layers = film->getLayers();
	// Width, height and layer count are noted before the read, which may resize the layers; they
	// are both the yardstick for the file and the size to restore.
	const unsigned int w = layers[0].getWidth(), h = layers[0].getHeight();
	const size_t n = layers.size();
	TavrinImage tvi;
	std::vector<std::string> names;
	try
	{
		tvi.read(resume_path, layers, names);
	}
	catch(const TavrinImageExcep& e)
	{
		// The film may have been resized by the failed read: back to the size this scene needs.
		layers.resize(n);
		for(Image& layer : layers)
		{
			layer.resize(w, h);
			layer.zero();
		}
		throw TavrinDriverExcep("Error while trying to resume with image buffer '" + resume_path + "': " + e.what());
	}
	// A file without layers counts as 0 by 0, so it is not indexed and falls into the mismatch
	// report below.
	const unsigned int read_w = layers.empty() ? 0 : layers[0].getWidth();
	const unsigned int read_h = layers.empty() ? 0 : layers[0].getHeight();
	std::string error;
	// The first mismatch found is the one reported, with the scene's value first: "800 vs 640"
	// means the scene needs 800 and the file has 640.
	if(read_w != w)
		error = "Resuming buffer width does not match: " + toString(w) + " vs " + toString(read_w);
	else if(read_h != h)
		error = "Resuming buffer height does not match: " + toString(h) + " vs " + toString(read_h);
	else if(layers.size() != n)
		error = "Resuming buffer num layers does not match: " + toString((unsigned long)n) + " vs " +
		        toString((unsigned long)layers.size());
	if(!error.empty())
	{
		// The film keeps the size this scene needs, so nothing later reads past the file's pictures.
		layers.resize(n);
		for(Image& layer : layers)
		{
			layer.resize(w, h);
			layer.zero();
		}
		throw TavrinDriverExcep(error);
	}
	// These values are taken over only once the file has passed the checks. The count is set to 0
	// before the file's samples are added, so the film ends up with the file's count alone.
	previous_render_time = tvi.header.render_time;
	film->setNumSamples(0);
	film->addStats(tvi.header.num_samples);
	// The offset keeps the continued render from starting with the seed stored in the file: 7
	// becomes 107.
	seed = tvi.header.seed + 100;
}

// Prints the settings after the forced modes and command line periods have been applied, so the
// values can differ from those in the scene file.
void TavrinDriver::printSettingsSummary(unsigned int buffer_w, unsigned int buffer_h)
{
	print("Settings:");
	print("\tImage width: " + intToString(settings.width) + " px");
	print("\tImage height: " + intToString(settings.height) + " px");
	print("\tInternal image width: " + toString(buffer_w) + " px");
	print("\tInternal image height: " + toString(buffer_h) + " px");
	print("\tVerbose: " + boolToString(settings.verbose));
	print("\tDisplay period: " + doubleToString(settings.display_period, 5) + " s");
	print("\tImage save period: " + doubleToString(settings.image_save_period, 5) + " s");
	print("\tFrame upload period: " + doubleToString(settings.frame_upload_period, 5) + " s");
	printStr("\tSplat filter: ");
	print(settings.splat_filter->description());
	printStr("\tDownsize filter: ");
	print(settings.downsize_filter->description());
	print("\tRender region: " + boolToString(settings.render_region_enabled));
	if(settings.render_region_enabled)
	{
		print("\t\tx1: " + intToString(settings.render_region_x1));
		print("\t\ty1: " + intToString(settings.render_region_y1));
		print("\t\tx2: " + intToString(settings.render_region_x2));
		print("\t\ty2: " + intToString(settings.render_region_y2));
	}
	print("\tSupersample factor: " + intToString(settings.super_sample_factor));
	print("\tMetropolis: " + boolToString(settings.metropolis));
	print("\tBidirectional: " + boolToString(settings.bidirectional));
	print("\tHybrid: " + boolToString(settings.hybrid));
	print("\tAperture diffraction: " + boolToString(settings.aperture_diffraction));
	print("\tPost-process diffraction: " + boolToString(settings.post_process_diffraction));
}

// The XML is put together as text, so layer names go through escapeXML; a name containing "&" or
// "<" would otherwise break the document. The tone mapper part is left out when none is set.
std::string TavrinDriver::guiSettingsXML() const
{
	std::string xml = "<gui_settings>";
	if(settings.tone_mapper.nonNull())
		xml += settings.tone_mapper->toXML();
	xml += "<renderer_settings><width>" + intToString(settings.width) + "</width><height>" +
	       intToString(settings.height) + "</height><aperture_diffraction>" +
	       boolToString(settings.aperture_diffraction) + "</aperture_diffraction></renderer_settings>";
	xml += "<layer_controls>";
	for(size_t i = 0; i < settings.layers.size(); ++i)
	{
		const std::string& name = settings.layers[i].name;
		// Unnamed layers are shown by their zero-based index: the third entry without a name
		// appears as "Layer 2".
		xml += "<layer_control><name>" +
		       ToneMapper::escapeXML(name.empty() ? "Layer " + toString((unsigned long)i) : name) +
		       "</name></layer_control>";
	}
	xml += "</layer_controls></gui_settings>";
	return xml;
}
