#include "geometry/RayMesh.h"
#include "geometry/ThreadContext.h"
#include "scene/SceneLoader.h"
#include "scene_model/TavrinSceneParseUtils.h"
#include "tests/scene/SceneTestUtils.h"
#include "utils/FileUtils.h"

#include <set>

using scene_test::RecordingPrintOutput;

namespace
{

// Reads what the scene readers built so far can read of an example scene, and checks the rest of its
// structure: element names, references by name in document order, the camera's children.
void checkExample(const std::string& relative_path, size_t expected_meshes)
{
	const std::string path = std::string(TAVRIN_SOURCE_DIR) + "/" + relative_path;
	TiXmlDocument doc;
	ASSERT_TRUE(doc.LoadFile(path)) << path << ": " << doc.ErrorDesc();
	const TiXmlElement* root = doc.RootElement();
	ASSERT_EQ(root->ValueStr(), "scene");

	ThreadContext thread_context;
	SceneLoadContext context;
	RecordingPrintOutput out;
	RendererSettings settings;
	alignas(64) unsigned char world_storage[64] = {}; // the mesh reader does not touch its world
	SceneLoaderArgs args{thread_context, context, out, false, FileUtils::getDirectory(path), "base", "cache"};
	std::set<std::string> materials;
	int cameras = 0, tonemappings = 0;

	static const std::set<std::string> top_level = {"renderer_settings",
	                                                "sphere",
	                                                "model",
	                                                "camera",
	                                                "meshlight",
	                                                "exit_portal",
	                                                "rectanglelight",
	                                                "background",
	                                                "skylight",
	                                                "tonemapping",
	                                                "include",
	                                                "material",
	                                                "mesh",
	                                                "env_map",
	                                                "medium",
	                                                "alias_material",
	                                                "layer_name",
	                                                "background_settings",
	                                                "metadata",
	                                                "script"};
	static const char* camera_children[] = {"pos",
	                                        "keyframe",
	                                        "up",
	                                        "forwards",
	                                        "aperture_radius",
	                                        "focus_distance",
	                                        "aspect_ratio",
	                                        "sensor_width",
	                                        "lens_sensor_dist",
	                                        "exposure_duration",
	                                        "white_point",
	                                        "white_balance",
	                                        "bloom",
	                                        "glare",
	                                        "polarising_filter",
	                                        "autofocus",
	                                        "obstacle_map",
	                                        "aperture_shape",
	                                        "lens_shift_up_distance",
	                                        "lens_shift_right_distance",
	                                        nullptr};
	static const char* tonemappers[] = {"reinhard", "linear", "camera", nullptr};

	for(const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement())
	{
		const std::string name = e->ValueStr();
		SCOPED_TRACE(name + " " + SceneLoader::elemContext(*e));
		ASSERT_TRUE(top_level.count(name));
		if(name == "renderer_settings")
			SceneLoader::parseRendererSettings(e, settings, out);
		else if(name == "mesh")
			SceneLoader::parseMesh(args, e, *reinterpret_cast<World*>(world_storage));
		else if(name == "material")
		{
			const std::string mat = SceneLoader::parseString(*e, "name");
			const TiXmlElement* diffuse = e->FirstChildElement("diffuse");
			ASSERT_TRUE(diffuse);
			Tavrin::TavrinSceneParseUtils::parseDiffuse(*diffuse);
			materials.insert(mat);
		}
		else if(name == "camera")
		{
			++cameras;
			SceneLoader::checkOnlyElements(*e, camera_children);
			for(const char* v : {"pos", "up", "forwards"})
				SceneLoader::parseVec3(*e, v);
			for(const char* d : {"aperture_radius", "focus_distance", "sensor_width", "lens_sensor_dist"})
				EXPECT_GT(SceneLoader::parseDouble(*e, d), 0.0) << d;
			SceneLoader::parseString(*e, "white_balance");
		}
		else if(name == "tonemapping")
		{
			++tonemappings;
			SceneLoader::checkExactlyOneChild(*e, tonemappers);
		}
		else if(name == "background" || name == "rectanglelight")
			SceneLoader::parseSpectrum(e->FirstChildElement("spectrum"));
		else if(name == "sphere")
		{
			EXPECT_TRUE(materials.count(SceneLoader::parseString(*e, "material_name")));
			EXPECT_GT(SceneLoader::parseDouble(*e, "radius"), 0.0);
			SceneLoader::parseVec3(*e, "center");
		}
		else if(name == "model")
		{
			const std::string mesh = SceneLoader::parseString(*e, "mesh_name");
			ASSERT_TRUE(context.meshes.isInserted(mesh)) << mesh;
			const RayMesh& m = dynamic_cast<const RayMesh&>(*context.meshes.getValue(mesh));
			EXPECT_GT(m.triangles.size(), 0u);
			SceneLoader::parseVec3(*e, "pos");
			EXPECT_NE(SceneLoader::parseDouble(*e, "scale"), 0.0);
			if(const TiXmlElement* r = e->FirstChildElement("rotation"))
			{
				Matrix3<float> rot;
				SceneLoader::parseRotation(*r, rot);
			}
		}
	}
	EXPECT_EQ(cameras, 1);
	EXPECT_EQ(tonemappings, 1);
	EXPECT_EQ(context.meshes.size(), expected_meshes);
	EXPECT_TRUE(out.lines.empty());
}

} // namespace

TEST(ExampleScenes, MinimalReads)
{
	checkExample("examples/minimal/minimal.tvs", 0);
}

TEST(ExampleScenes, CornellReads)
{
	checkExample("examples/cornell/cornell.tvs", 7);
}
