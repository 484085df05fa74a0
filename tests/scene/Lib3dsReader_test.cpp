#include "geometry/ModelLoadingStreamHandlerExcep.h"
#include "geometry/RayMesh.h"
#include "scene/Lib3dsFormatDecoder.h"
#include "scene/ModelFormatDecoderExcep.h"
#include "tests/SharedData.h"
#include "tests/scene/RecordingHandler.h"
#include "tests/scene/SceneTestUtils.h"

#include <cstring>
#include <filesystem>
#include <lib3ds/file.h>
#include <lib3ds/material.h>
#include <lib3ds/mesh.h>

using scene_test::RecordingHandler;
using scene_test::TempDir;

namespace
{

struct FaceSpec
{
	int a, b, c;
	const char* material;
};

// Writes a 3DS file of one mesh with lib3ds itself.
void write3ds(const std::string& path, const std::vector<const char*>& materials, int num_points, bool texels,
              const std::vector<FaceSpec>& faces)
{
	Lib3dsFile* f = lib3ds_file_new();
	for(const char* name : materials)
	{
		Lib3dsMaterial* m = lib3ds_material_new();
		std::strncpy(m->name, name, sizeof(m->name) - 1);
		lib3ds_file_insert_material(f, m);
	}
	Lib3dsMesh* mesh = lib3ds_mesh_new("mesh");
	lib3ds_mesh_new_point_list(mesh, num_points);
	for(int i = 0; i < num_points; ++i)
	{
		mesh->pointL[i].pos[0] = (float)(i % 2);
		mesh->pointL[i].pos[1] = (float)(i / 2);
		mesh->pointL[i].pos[2] = 0.0f;
	}
	if(texels)
	{
		lib3ds_mesh_new_texel_list(mesh, num_points);
		for(int i = 0; i < num_points; ++i)
		{
			mesh->texelL[i][0] = 0.25f * (float)i;
			mesh->texelL[i][1] = 0.5f;
		}
	}
	lib3ds_mesh_new_face_list(mesh, (Lib3dsDword)faces.size());
	for(size_t i = 0; i < faces.size(); ++i)
	{
		mesh->faceL[i].points[0] = (Lib3dsWord)faces[i].a;
		mesh->faceL[i].points[1] = (Lib3dsWord)faces[i].b;
		mesh->faceL[i].points[2] = (Lib3dsWord)faces[i].c;
		std::strncpy(mesh->faceL[i].material, faces[i].material, sizeof(mesh->faceL[i].material) - 1);
	}
	lib3ds_file_insert_mesh(f, mesh);
	ASSERT_TRUE(lib3ds_file_save(f, path.c_str()));
	lib3ds_file_free(f);
}

std::string read3ds(const std::string& path, RecordingHandler& h, std::string* printed = nullptr)
{
	testing::internal::CaptureStdout();
	const std::string e = scene_test::errorOf<ModelFormatDecoderExcep, ModelLoadingStreamHandlerExcep>(
	    [&] { Lib3dsFormatDecoder().streamModel(path, h, 2.0f); });
	const std::string out = testing::internal::GetCapturedStdout();
	if(printed)
		*printed = out;
	return e;
}

} // namespace

TEST(Lib3dsReader, MaterialsFacesAndTexels)
{
	TempDir dir;
	const std::string path = dir.path + "/m.3ds";
	write3ds(path, {"red", "blue"}, 4, true, {{0, 1, 2, "blue"}, {1, 3, 2, "green"}, {2, 1, 3, "red"}});
	RecordingHandler h;
	std::string printed;
	ASSERT_EQ(read3ds(path, h, &printed), "<no error>");
	// Materials in the order of the file's own list.
	std::vector<std::string> file_order;
	Lib3dsFile* f = lib3ds_file_load(path.c_str());
	ASSERT_TRUE(f);
	for(Lib3dsMaterial* m = f->materials; m; m = m->next)
		file_order.push_back(std::string("mat ") + m->name);
	lib3ds_file_free(f);
	ASSERT_EQ(file_order.size(), 2u);
	EXPECT_EQ(h.linesWith("mat"), file_order);
	const unsigned int blue = file_order[0] == "mat blue" ? 0 : 1;
	EXPECT_NE(printed.find("Triangle with no associated material."), std::string::npos);
	EXPECT_EQ(h.linesWith("tri"), (std::vector<std::string>{"tri 0 1 2 / 0 1 2 / " + std::to_string(blue),
	                                                        "tri 3 4 5 / 3 4 5 / " + std::to_string(1 - blue)}));
	// One UV tuple before each corner's vertex, numbered as the vertices.
	const std::vector<std::string> uvs = h.linesWith("uvs");
	ASSERT_EQ(uvs.size(), 6u);
	EXPECT_EQ(uvs[1], "uvs 0.25,0.5");
	EXPECT_EQ(h.linesWith("sets"), (std::vector<std::string>(3, "sets 1")));
	EXPECT_EQ(h.linesWith("expose albedo 0").size(), 3u);
	// Corners are separate vertices, scaled, with the computed normal.
	EXPECT_EQ(h.linesWith("v").size(), 6u);
	EXPECT_EQ(h.linesWith("v")[1], "v 2 0 0 n 0 0 1");
	EXPECT_EQ(h.log.back(), "end");
}

TEST(Lib3dsReader, NoMaterialsGivesDummy)
{
	TempDir dir;
	const std::string path = dir.path + "/m.3ds";
	write3ds(path, {}, 3, false, {{0, 1, 2, ""}});
	RecordingHandler h;
	ASSERT_EQ(read3ds(path, h), "<no error>");
	EXPECT_EQ(h.linesWith("mat"), (std::vector<std::string>{"mat dummy"}));
	EXPECT_TRUE(h.linesWith("uvs").empty());
	EXPECT_TRUE(h.linesWith("sets").empty());
	EXPECT_EQ(h.linesWith("tri"), (std::vector<std::string>{"tri 0 1 2 / 0 1 2 / 0"}));
}

TEST(Lib3dsReader, BadFilesAreRefused)
{
	TempDir dir;
	RecordingHandler h;
	const std::string empty = dir.file("e.3ds", "");
	EXPECT_EQ(read3ds(empty, h), "Failed to read 3ds file '" + empty + "'.");
	// A face naming a point the mesh does not have.
	const std::string path = dir.path + "/m.3ds";
	write3ds(path, {}, 3, false, {{0, 1, 7, ""}});
	EXPECT_EQ(read3ds(path, h), "Failed to read 3ds file '" + path + "'.");
	EXPECT_TRUE(h.log.empty());
}

TEST(Lib3dsReader, SharedCorpus)
{
	const std::filesystem::path root = std::filesystem::path(TAVRIN_SHARED_DIR) / "corpus/models";
	if(!std::filesystem::exists(root))
		TAVRIN_SKIP_WITHOUT_SHARED(root.string());
	int read = 0;
	for(const auto& entry : std::filesystem::recursive_directory_iterator(root))
	{
		std::string ext = entry.path().extension().string();
		for(char& c : ext)
			c = (char)std::tolower((unsigned char)c);
		if(ext != ".3ds")
			continue;
		RayMesh mesh("m", false, 0, 1.0, false, 1.0, false, false, false, false, 1.0);
		testing::internal::CaptureStdout();
		const std::string e = scene_test::errorOf<ModelFormatDecoderExcep, ModelLoadingStreamHandlerExcep>(
		    [&] { Lib3dsFormatDecoder().streamModel(entry.path().string(), mesh, 1.0f); });
		testing::internal::GetCapturedStdout();
		if(e == "<no error>")
			++read;
		else
			EXPECT_EQ(e, "Failed to read 3ds file '" + entry.path().string() + "'.");
	}
	EXPECT_GE(read, 3);
}
