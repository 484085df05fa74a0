// A scene from the network may reference only files inside its own folder.
#include "geometry/ThreadContext.h"
#include "materials/TextureServer.h"
#include "scene/CameraParseSettings.h"
#include "scene/SceneLoader.h"
#include "scene/SceneLoaderExcep.h"
#include "scene/World.h"
#include "tests/scene/SceneTestUtils.h"
#include "tests/utils/TempDir.h"
#include "utils/FileUtils.h"

#include <filesystem>
#include <fstream>

using scene_test::RecordingPrintOutput;

namespace
{

const std::string camera_xml =
    "<camera><pos>0 0 0</pos><up>0 0 1</up><forwards>0 1 0</forwards><aperture_radius>0.001</aperture_radius>"
    "<focus_distance>1</focus_distance><sensor_width>0.036</sensor_width><lens_sensor_dist>0.04</lens_sensor_dist>"
    "<white_balance>D65</white_balance></camera>";
const std::string tonemapping_xml = "<tonemapping><linear><scale>1</scale></linear></tonemapping>";
const std::string grey_xml = "<material><name>grey</name><diffuse><albedo><constant><uniform><value>0.5</value>"
                             "</uniform></constant></albedo></diffuse></material>";

class NetworkSceneReferences : public ::testing::Test
{
protected:
	NetworkSceneReferences() { TextureServer::install(std::make_unique<TextureServer>()); }
	~NetworkSceneReferences() override { TextureServer::destroy(); }

	std::string write(const std::string& relative, const std::string& text)
	{
		const std::string path = dir.path + "/" + relative;
		std::filesystem::create_directories(std::filesystem::path(path).parent_path());
		std::ofstream(path) << text;
		return path;
	}

	// Loads "scene/scene.tvs" holding the body; "" when it loads.
	std::string load(const std::string& body, bool refuse)
	{
		const std::string path = write("scene/scene.tvs", "<scene>\n" + body + "\n</scene>\n");
		ThreadContext thread_context;
		World world;
		SceneLoader loader("base", "cache");
		loader.setRefuseOutsideReferences(refuse);
		RendererSettings settings;
		RecordingPrintOutput out;
		CameraParseSettings camera_settings;
		const std::string error = scene_test::errorOf<SceneLoaderExcep>(
		    [&]
		    {
			    loader.loadScene(thread_context, world, FileUtils::getDirectory(path), path, true, settings, out,
			                     camera_settings);
		    });
		return error == "<no error>" ? "" : error;
	}

	TempDir dir;
};

TEST_F(NetworkSceneReferences, AbsoluteAndClimbingReferencesAreRefusedEverywhere)
{
	write("outside.tvs", "<scenedata>" + grey_xml + "</scenedata>");
	write("scene/inside.tvs", "<scenedata>" + grey_xml + "</scenedata>");
	write("scene/sub/nested.tvs", "<scenedata><include><pathname>../../outside.tvs</pathname></include></scenedata>");
	const std::string base = camera_xml + tonemapping_xml;
	const struct
	{
		std::string body;
		std::string refused; // the reference named in the error; "" when the scene loads
	} cases[] = {
	    {base + "<include><pathname>inside.tvs</pathname></include>", ""},
	    {base + "<include><pathname>../outside.tvs</pathname></include>", "../outside.tvs"},
	    {base + "<include><pathname>" + dir.path + "/outside.tvs</pathname></include>", dir.path + "/outside.tvs"},
	    // In an included file, against that file's folder.
	    {base + "<include><pathname>sub/nested.tvs</pathname></include>", "../../outside.tvs"},
	    {base + "<include><pathname>sub\\..\\..\\outside.tvs</pathname></include>", "sub\\..\\..\\outside.tvs"},
	    {base + "<include><pathname> /etc/outside.tvs</pathname></include>", "/etc/outside.tvs"},
	    // Resource references other than includes: a texture, an environment map, a camera response function.
	    {base + "<material><name>t</name><diffuse><texture><path>/etc/passwd</path><exponent>2.2</exponent></texture>"
	            "<albedo><texture><texture_index>0</texture_index></texture></albedo></diffuse></material>",
	     "/etc/passwd"},
	    {camera_xml + "<tonemapping><camera><response_function_path>../../x.txt</response_function_path><ev_adjust>0"
	                  "</ev_adjust><film_iso>100</film_iso></camera></tonemapping>",
	     "../../x.txt"},
	    {base + "<env_map><latlong><path>a/../../b.exr</path><gain>1</gain></latlong></env_map>", "a/../../b.exr"},
	    // A metal's complex index data.
	    {base + "<material><name>gold</name><phong><exponent><constant>10</constant></exponent><nk_data>../../etc/"
	            "passwd</nk_data></phong></material>",
	     "../../etc/passwd"},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.body);
		const std::string error = load(c.body, true);
		if(c.refused.empty())
			EXPECT_EQ(error, "");
		else
			EXPECT_EQ(error.rfind("Refused file reference '" + c.refused + "' in a scene from the network", 0), 0u)
			    << error;
	}
}

TEST_F(NetworkSceneReferences, LocalScenesKeepEveryReference)
{
	write("outside.tvs", "<scenedata>" + grey_xml + "</scenedata>");
	EXPECT_EQ(load(camera_xml + tonemapping_xml + "<include><pathname>../outside.tvs</pathname></include>", false), "");
	EXPECT_EQ(
	    load(camera_xml + tonemapping_xml + "<include><pathname>" + dir.path + "/outside.tvs</pathname></include>",
	         false),
	    "");
	// Names that merely contain two dots are no climb.
	write("scene/a..b.tvs", "<scenedata>" + grey_xml + "</scenedata>");
	EXPECT_EQ(load(camera_xml + tonemapping_xml + "<include><pathname>a..b.tvs</pathname></include>", true), "");
}

} // namespace
