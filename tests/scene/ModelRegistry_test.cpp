#include "geometry/ModelLoadingStreamHandlerExcep.h"
#include "geometry/RayMesh.h"
#include "scene/CSModelLoader.h"
#include "scene/CSModelLoaderExcep.h"
#include "scene/ModelFormatDecoder.h"
#include "scene/ModelFormatDecoderExcep.h"
#include "scene/TavrinMeshDecoder.h"
#include "scene_model/TavrinMesh.h"
#include "tests/scene/RecordingHandler.h"
#include "tests/scene/SceneTestUtils.h"

#include <new>

using scene_test::RecordingHandler;
using scene_test::TempDir;

namespace
{

// Records the paths it is given.
class FakeDecoder final : public ModelDecoder
{
public:
	FakeDecoder(const std::string& ext_, std::vector<std::string>& calls_, int& deleted_)
	    : ext(ext_)
	    , calls(calls_)
	    , deleted(deleted_)
	{
	}
	~FakeDecoder() override { ++deleted; }
	std::string getExtensionType() const override { return ext; }
	void streamModel(const std::string& path, ModelLoadingStreamHandler&, float) override
	{
		calls.push_back(ext + ":" + path);
	}

private:
	std::string ext;
	std::vector<std::string>& calls;
	int& deleted;
};

std::string registryError(ModelFormatDecoder& r, const std::string& path)
{
	RecordingHandler h;
	return scene_test::errorOf<ModelFormatDecoderExcep>([&] { r.streamModel(path, h, 1.0f); });
}

} // namespace

TEST(ModelRegistry, DispatchByExtension)
{
	std::vector<std::string> calls;
	int deleted = 0;
	{
		ModelFormatDecoder r;
		r.registerModelDecoder(new FakeDecoder("obj", calls, deleted));
		r.registerModelDecoder(new FakeDecoder("ply", calls, deleted));
		for(const char* p : {"Model.OBJ", "model.Obj", "dir.x/model.obj", "a.ply"})
			EXPECT_EQ(registryError(r, p), "<no error>");
		EXPECT_EQ(calls,
		          (std::vector<std::string>{"obj:Model.OBJ", "obj:model.Obj", "obj:dir.x/model.obj", "ply:a.ply"}));

		EXPECT_EQ(registryError(r, "a.b"), "filename too short: 'a.b'");
		EXPECT_EQ(registryError(r, "ab.c"), "unsupported model format: c");
		EXPECT_EQ(registryError(r, "model.xyz"), "unsupported model format: xyz");
		EXPECT_EQ(registryError(r, "mesh"), "unsupported model format: ");
		EXPECT_EQ(registryError(r, "mesh."), "unsupported model format: ");
		EXPECT_EQ(calls.size(), 4u);

		// A second decoder for one extension replaces the first, which is deleted.
		r.registerModelDecoder(new FakeDecoder("obj", calls, deleted));
		EXPECT_EQ(deleted, 1);
	}
	EXPECT_EQ(deleted, 3);
}

TEST(ModelRegistry, BinaryMeshReplaysInOrder)
{
	TempDir dir;
	Tavrin::TavrinMesh m;
	m.num_uv_mappings = 2;
	m.used_materials = {"red", "blue"};
	m.uv_set_expositions = {{"albedo", 1}};
	m.vert_positions = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
	m.vert_normals = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
	m.uv_pairs = {{0, 0.5f}, {1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}};
	m.triangles = {{{0, 1, 2}, {2, 1, 0}, 1}};
	const std::string path = dir.path + "/m.tvmesh";
	Tavrin::TavrinMesh::writeToFile(path, m);

	RecordingHandler h;
	TavrinMeshDecoder().streamModel(path, h, 2.0f);
	EXPECT_EQ(h.log, (std::vector<std::string>{"sets 2", "mat red", "mat blue", "v 2 4 6 n 0 0 1", "v 8 10 12 n 0 1 0",
	                                           "v 14 16 18 n 1 0 0", "uvs 0,0.5 1,2", "uvs 3,4 5,6", "uvs 7,8 9,10",
	                                           "tri 0 1 2 / 2 1 0 / 1", "expose albedo 1", "end"}));

	// Without UV mappings or normals: no addUVs call, one-argument vertices; no triangles still ends the model.
	m.num_uv_mappings = 0;
	m.uv_pairs.clear();
	m.vert_normals.clear();
	m.triangles.clear();
	m.uv_set_expositions.clear();
	Tavrin::TavrinMesh::writeToFile(path, m);
	RecordingHandler h2;
	TavrinMeshDecoder().streamModel(path, h2, 1.0f);
	EXPECT_EQ(h2.log,
	          (std::vector<std::string>{"sets 0", "mat red", "mat blue", "v 1 2 3", "v 4 5 6", "v 7 8 9", "end"}));
}

TEST(ModelRegistry, LoaderNamesTheModelInItsErrors)
{
	TempDir dir;
	const std::string bad = dir.file("bad.tvmesh", "XXXX0000");
	RecordingHandler h;
	CSModelLoader loader;
	EXPECT_EQ(scene_test::errorOf<CSModelLoaderExcep>([&] { loader.streamModel(bad, h, 1.0f); }),
	          "ModelFormatDecoderExcep for model '" + bad + "': Invalid magic number. (file '" + bad +
	              "', byte offset 0)");
	EXPECT_TRUE(h.log.empty()); // the file is read whole before the first handler call
	EXPECT_EQ(scene_test::errorOf<CSModelLoaderExcep>([&] { loader.streamModel("x.fbx", h, 1.0f); }),
	          "ModelFormatDecoderExcep for model 'x.fbx': unsupported model format: fbx");

	// The handler's own errors are named as such.
	const std::string obj = dir.file("t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/2 3/3\n");
	RayMesh mesh("t", false, 0, 1.0, false, 1.0, false, false, false, false, 1.0);
	EXPECT_EQ(scene_test::errorOf<CSModelLoaderExcep>([&] { loader.streamModel(obj, mesh, 1.0f); }),
	          "ModelLoadingStreamHandlerExcep for model '" + obj +
	              "': Triangle uv index is out of bounds.  (uv index=1)");
	const std::string missing = dir.path + "/none.obj";
	EXPECT_EQ(scene_test::errorOf<CSModelLoaderExcep>([&] { loader.streamModel(missing, h, 1.0f); })
	              .rfind("ModelFormatDecoderExcep for model '" + missing + "': ", 0),
	          0u);

	// Running out of memory while the model streams in names the model.
	class ExhaustedHandler final : public ModelLoadingStreamHandler
	{
	public:
		void setMaxNumTexcoordSets(unsigned int) override {}
		void addMaterialUsed(const std::string&) override {}
		void addVertex(const Vec3<float>&) override { throw std::bad_alloc(); }
		void addVertex(const Vec3<float>&, const Vec3<float>&) override { throw std::bad_alloc(); }
		void addUVs(const std::vector<Vec2<float>>&) override {}
		void addTriangle(const unsigned int*, const unsigned int*, unsigned int) override {}
		void addUVSetExposition(const std::string&, unsigned int) override {}
		void endOfModel() override {}
	} exhausted;
	testing::internal::CaptureStdout();
	EXPECT_EQ(scene_test::errorOf<CSModelLoaderExcep>([&] { loader.streamModel(obj, exhausted, 1.0f); }),
	          "Out of memory while reading model '" + obj + "'.");
	testing::internal::GetCapturedStdout();
}
