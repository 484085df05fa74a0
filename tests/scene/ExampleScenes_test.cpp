/*
 * Checks that the example scenes, and camera elements written inline, go through SceneLoader as
 * expected. LoadedExample walks the whole path in its constructor: it installs a TextureServer,
 * loads the scene into a world and settings, then builds the camera from the camera settings that
 * the load filled. Tests using it first assert that its message is "<no error>" and then read its
 * members. The other tests skip loadScene: they parse a camera element from a string, pass it to
 * buildCamera and compare the sensor size or the exact error text.
 */
#include "geometry/RayMesh.h"
#include "geometry/ThreadContext.h"
#include "graphics/Bitmap.h"
#include "graphics/PNGDecoder.h"
#include "materials/TextureServer.h"
#include "scene/CameraParseSettings.h"
#include "scene/Object.h"
#include "scene/SceneLoader.h"
#include "scene/World.h"
#include "tests/scene/SceneTestUtils.h"
#include "utils/AlignedRef.h"
#include "utils/FileUtils.h"

#include <filesystem>
#include <unistd.h>

using scene_test::RecordingPrintOutput;

namespace
{

// Loads an example scene through the scene loader and builds its camera.
struct LoadedExample
{
	explicit LoadedExample(const std::string& relative_path)
	{
		// The server is put in place before loadScene runs; the destructor takes it down again, so
		// each LoadedExample starts with its own.
		TextureServer::install(std::make_unique<TextureServer>());
		const std::string path = std::string(TAVRIN_SOURCE_DIR) + "/" + relative_path;
		// A SceneLoaderExcep from either step ends up as text in message. If loadScene throws,
		// buildCamera is not reached and camera stays default-constructed, so message has to be
		// checked before the other members mean anything.
		message = scene_test::errorOf<SceneLoaderExcep>(
		    [&]()
		    {
			    loader.loadScene(thread_context, world, FileUtils::getDirectory(path), path, true, settings, out,
			                     camera_settings);
			    camera = AlignedRef<Camera, 16>(loader.buildCamera(camera_settings, settings));
		    });
	}
	// This body runs before the members are destroyed, so the world, loader and camera are torn
	// down after the server has gone.
	~LoadedExample() { TextureServer::destroy(); }

	ThreadContext thread_context;
	World world;
	SceneLoader loader{std::string(TAVRIN_SOURCE_DIR) + "/Resources", "cache"};
	RendererSettings settings;
	RecordingPrintOutput out;
	CameraParseSettings camera_settings;
	AlignedRef<Camera, 16> camera;
	std::string message;
};

TEST(ExampleScenes, MinimalReads)
{
	LoadedExample e("examples/minimal/minimal.tvs");
	ASSERT_EQ(e.message, "<no error>");
	EXPECT_EQ(e.world.objects.size(), 1u);
	EXPECT_FALSE(e.world.background_material.isNull());
	EXPECT_TRUE(e.camera_settings.camera_element != nullptr);
	EXPECT_FALSE(e.settings.tone_mapper.isNull());
	EXPECT_EQ(e.settings.width, 400);
	EXPECT_TRUE(e.out.lines.empty());
}

TEST(ExampleScenes, CornellReads)
{
	LoadedExample e("examples/cornell/cornell.tvs");
	ASSERT_EQ(e.message, "<no error>");
	EXPECT_EQ(e.loader.getLoadContext().meshes.size(), 7u);
	// Only a lower bound: the world may hold objects beyond the seven meshes.
	EXPECT_GE(e.world.objects.size(), 7u);
	EXPECT_EQ(e.settings.width, 256);
	// The benchmark's depth: 8 bounces, a path of up to 9 segments from the camera, which is max_depth + 2.
	EXPECT_EQ(e.settings.max_depth + 2, 9);
	EXPECT_TRUE(e.out.lines.empty());
}

TEST(ExampleScenes, ObjUnderEnvironmentMapLoads)
{
	LoadedExample e("examples/objenv/objenv.tvs");
	ASSERT_EQ(e.message, "<no error>");
	ASSERT_EQ(e.world.objects.size(), 1u);
	// A cast to a reference throws std::bad_cast if the stored geometry is not a RayMesh, so a
	// wrong type fails the test here.
	const RayMesh& mesh = dynamic_cast<const RayMesh&>(*e.loader.getLoadContext().meshes.getValue("tetra"));
	EXPECT_EQ(mesh.triangles.size(), 4u);
	ASSERT_FALSE(e.world.background_material.isNull());
	EXPECT_EQ(e.world.background_material->getTextures().size(), 1u);
}

TEST(ExampleScenes, CameraSensorFollowsTheFilmMargin)
{
	// 600 x 450 at super-sample factor 2 (margin 8) with a 0.036 m sensor.
	TiXmlDocument doc;
	// The aspect_ratio of 7 must have no effect: the height follows the image size, 0.036 * 450 /
	// 600 = 0.027 before the margin, not 0.036 / 7.
	doc.Parse("<camera><pos>0 0 0</pos><up>0 0 1</up><forwards>0 1 0</forwards><aperture_radius>0.001"
	          "</aperture_radius><focus_distance>1</focus_distance><sensor_width>0.036</sensor_width>"
	          "<lens_sensor_dist>0.04</lens_sensor_dist><aspect_ratio>7</aspect_ratio><white_balance>D65"
	          "</white_balance></camera>");
	CameraParseSettings kept;
	// Clone allocates a copy that the caller owns, so kept does not depend on the lifetime of doc.
	kept.camera_element.reset(doc.RootElement()->Clone());
	RendererSettings settings;
	settings.width = 600;
	settings.height = 450;
	settings.super_sample_factor = 2;
	settings.margin = 8;
	SceneLoader loader("base", "cache");
	const AlignedRef<Camera, 16> camera(loader.buildCamera(kept, settings));
	// The margin is in super-sampled pixels on both sides, so the film grows by 2 * 8 / 2 = 8
	// final pixels each way: 0.036 * 608 / 600 = 0.03648 wide and 0.036 * 458 / 600 = 0.02748
	// high.
	EXPECT_NEAR(camera->getSensorWidth(), 0.03648, 1e-9);
	EXPECT_NEAR(camera->getSensorHeight(), 0.02748, 1e-9);
	EXPECT_FALSE(settings.colour_space_converter.isNull());
}

TEST(ExampleScenes, CameraBuildErrors)
{
	struct Case
	{
		std::string children;
		std::string message;
	};
	// Leaves out aperture_radius and white_balance, so that each case can supply or omit them to
	// reach its own error.
	const std::string base = "<pos>0 0 0</pos><up>0 0 1</up><forwards>0 1 0</forwards><focus_distance>1"
	                         "</focus_distance><sensor_width>0.036</sensor_width><lens_sensor_dist>0.04"
	                         "</lens_sensor_dist>";
	const std::string ctx = "(In element 'camera', around line 1, column 1)";
	const std::vector<Case> cases = {
	    {base + "<aperture_radius>0</aperture_radius><white_balance>D65</white_balance>",
	     "aperture_radius must be greater than zero (e.g. 0.001) " + ctx},
	    {base + "<aperture_radius>0.001</aperture_radius>",
	     "could not find element 'white_balance' in element 'camera' (around line 1) " + ctx},
	    {base + "<aperture_radius>0.001</aperture_radius><white_balance>D65</white_balance><glare><weight>1</weight>"
	            "<radius>1</radius><num_blades>2</num_blades></glare>",
	     "num_blades must be at least 3 " + ctx},
	    {base + "<aperture_radius>0.001</aperture_radius><white_balance>D65</white_balance><lens/>",
	     "Found unexpected element 'lens'.  " + ctx},
	};
	for(const Case& c : cases)
	{
		TiXmlDocument doc;
		doc.Parse(("<camera>" + c.children + "</camera>").c_str());
		CameraParseSettings kept;
		kept.camera_element.reset(doc.RootElement()->Clone());
		RendererSettings settings;
		SceneLoader loader("base", "cache");
		EXPECT_EQ(scene_test::errorOf<SceneLoaderExcep>(
		              [&]() { AlignedRef<Camera, 16>(loader.buildCamera(kept, settings)); }),
		          c.message);
	}
}

TEST(ExampleScenes, ObstacleMapSizes)
{
	// The process id keeps test processes running at the same time out of each other's directory.
	const std::filesystem::path dir =
	    std::filesystem::temp_directory_path() / ("tavrin_obstacle_" + std::to_string(::getpid()));
	std::filesystem::create_directories(dir);
	struct Case
	{
		unsigned int w, h;
		std::string message;
	};
	// The refused sizes also fix the order of the checks. 1000 x 1000 is both below 1024 and no
	// power of 2, yet must report the power of 2, so that check comes before the minimum size. 512
	// x 512 breaks only the minimum, and 1024 x 2048 only the rule that the sides are equal.
	const std::vector<Case> cases = {
	    {1024, 1024, "<no error>"},
	    {2048, 2048, "<no error>"},
	    {512, 512, "Aperture image width and height must be at least 1024."},
	    {1024, 2048, "Aperture image width and height must be the same."},
	    {1000, 1000, "Obstacle image width and height must be a power of 2."},
	};
	for(const Case& c : cases)
	{
		SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
		const std::string name = "obstacle_" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png";
		PNGDecoder::write(Bitmap(c.w, c.h, 3, std::vector<unsigned char>((size_t)c.w * c.h * 3, 200)), {},
		                  (dir / name).string());
		TiXmlDocument doc;
		doc.Parse(("<camera><pos>0 0 0</pos><up>0 0 1</up><forwards>0 1 0</forwards><aperture_radius>0.001"
		           "</aperture_radius><focus_distance>1</focus_distance><sensor_width>0.036</sensor_width>"
		           "<lens_sensor_dist>0.04</lens_sensor_dist><white_balance>D65</white_balance><obstacle_map><path>" +
		           name + "</path></obstacle_map></camera>")
		              .c_str());
		CameraParseSettings kept;
		kept.camera_element.reset(doc.RootElement()->Clone());
		// The path element holds a bare file name, which is looked up in this directory.
		kept.scene_directory = dir.string();
		RendererSettings settings;
		SceneLoader loader("base", "cache");
		EXPECT_EQ(scene_test::errorOf<SceneLoaderExcep>(
		              [&]() { AlignedRef<Camera, 16>(loader.buildCamera(kept, settings)); }),
		          c.message);
	}
	// A failed EXPECT does not leave the loop, so the images are removed after mismatches too.
	std::filesystem::remove_all(dir);
}

} // namespace
