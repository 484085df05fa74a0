#include "geometry/ModelLoadingStreamHandlerExcep.h"
#include "geometry/RayMesh.h"
#include "scene/Lib3dsChunkCheck.h"
#include "scene/Lib3dsFormatDecoder.h"
#include "scene/ModelFormatDecoderExcep.h"
#include "tests/SharedData.h"
#include "tests/scene/Lib3dsTrace.h"
#include "tests/scene/RecordingHandler.h"
#include "tests/scene/SceneTestUtils.h"
#include "tests/utils/BoundedChild.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <lib3ds/chunk.h>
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

using Bytes = std::string;

Bytes le16(unsigned int x)
{
	return Bytes{(char)(x & 0xFF), (char)((x >> 8) & 0xFF)};
}

Bytes le32(uint32_t x)
{
	return le16(x & 0xFFFF) + le16(x >> 16);
}

// A chunk: id, length including the 6-byte header, payload.
Bytes chunk(unsigned int id, const Bytes& payload)
{
	return le16(id) + le32((uint32_t)payload.size() + 6) + payload;
}

Bytes points(unsigned int n)
{
	Bytes b = le16(n);
	for(unsigned int i = 0; i < n * 3; ++i)
		b += le32(0x3F800000u * (i % 2)); // 0 and 1
	return chunk(0x4110, b);
}

Bytes faces(const std::vector<std::array<unsigned int, 3>>& f, const Bytes& sub_chunks = "")
{
	Bytes b = le16((unsigned int)f.size());
	for(const auto& t : f)
		b += le16(t[0]) + le16(t[1]) + le16(t[2]) + le16(0);
	return chunk(0x4120, b + sub_chunks);
}

// A file of one object "o" with the given mesh sub-chunks.
Bytes meshFile(const Bytes& mesh_chunks)
{
	return chunk(0x4D4D, chunk(0x3D3D, chunk(0x4000, Bytes("o", 2) + chunk(0x4100, mesh_chunks))));
}

Bytes repeated(const Bytes& b, int n)
{
	Bytes r;
	for(int i = 0; i < n; ++i)
		r += b;
	return r;
}

const unsigned int NO_NODE = 65535;

// An object node with a name, a parent and, when given, an id of its own.
Bytes node(unsigned int parent, int id = -1)
{
	const Bytes id_chunk = id >= 0 ? chunk(0xB030, le16((unsigned int)id)) : "";
	return chunk(0xB002, id_chunk + chunk(0xB010, Bytes("o", 2) + le16(0) + le16(0) + le16(parent)));
}

Bytes keyframes(const std::vector<Bytes>& nodes)
{
	Bytes b;
	for(const Bytes& n : nodes)
		b += n;
	return chunk(0x4D4D, chunk(0xB000, b));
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

// Files that crashed or hung lib3ds itself are refused before it reads them.
TEST(Lib3dsReader, UnsoundChunkTreesAreRefusedBeforeLib3dsReadsThem)
{
	const Bytes material_name = chunk(0xA000, Bytes("m", 2));
	const Bytes track_head = le16(0) + le32(0) + le32(0);
	const Bytes gradient_colour = chunk(0x0010, Bytes(12, '\0'));
	struct Case
	{
		const char* what;
		Bytes bytes;
	};
	const Case unsound[] = {
	    {"a face and no points", meshFile(faces({{0, 0, 0}}))},
	    {"a face naming point 60000 of 3", meshFile(points(3) + faces({{0, 1, 60000}}))},
	    {"a zero-length chunk in a material",
	     chunk(0x4D4D, chunk(0x3D3D, chunk(0xAFFF, material_name + Bytes("\xa3\x08\0\0\0\0", 6))))},
	    {"a zero-length chunk in a material colour",
	     chunk(0x4D4D, chunk(0x3D3D, chunk(0xAFFF, chunk(0xA020, "") + Bytes("\x11\0\0\0\0\0", 6))))},
	    {"a chunk longer than its parent", chunk(0x4D4D, chunk(0x3D3D, le16(0xAFFF) + le32(100) + material_name))},
	    {"a chunk header cut short", chunk(0x4D4D, chunk(0x3D3D, Bytes("\xff\xaf\x06", 3)))},
	    {"a main chunk longer than the file", le16(0x4D4D) + le32(1000) + chunk(0x3D3D, "")},
	    {"not a 3DS main chunk", chunk(0x1234, "")},
	    {"more points than the chunk holds", meshFile(chunk(0x4110, le16(1000) + le32(0)))},
	    {"more texels than the chunk holds", meshFile(points(3) + chunk(0x4140, le16(2) + le32(0)))},
	    {"a face material naming face 5 of 1",
	     meshFile(points(3) + faces({{0, 1, 2}}, chunk(0x4130, Bytes("m", 2) + le16(1) + le16(5))))},
	    {"smoothing groups for fewer faces than the array",
	     meshFile(points(3) + faces({{0, 1, 2}, {0, 2, 1}}, chunk(0x4150, le32(0))))},
	    {"an object name without its end", chunk(0x4D4D, chunk(0x3D3D, chunk(0x4000, Bytes(70, 'o'))))},
	    // lib3ds numbers nodes in order unless they give an id, and recursed without end on a node that is its
	    // own parent.
	    {"node 0 its own parent", keyframes({node(0)})},
	    {"node 1 its own parent", keyframes({node(NO_NODE), node(1)})},
	    {"node with id 7 its own parent", keyframes({node(7, 7)})},
	    {"node 0 without a header (parent 0)", keyframes({chunk(0xB002, "")})},
	    // lib3ds reads no sub-chunk after one of id 0: the node keeps id 0, and its parent 0.
	    {"node 0 whose own id comes after a chunk of id 0",
	     keyframes({chunk(0xB002, chunk(0x0000, le16(0)) + chunk(0xB030, le16(1)))})},
	    // lib3ds inserted each node searching all before it: 65,535 nodes took 53 s.
	    {"8193 keyframe nodes", keyframes(std::vector<Bytes>(8193, node(NO_NODE)))},
	    // ... and each material and mesh searching all before it: 65,535 materials took 25 s.
	    {"16385 materials and meshes",
	     chunk(0x4D4D, chunk(0x3D3D, repeated(chunk(0xAFFF, material_name), 8192) +
	                                     repeated(chunk(0x4000, Bytes("o", 2) + chunk(0x4100, "")), 8193)))},
	    // lib3ds read the keyframe header's name past its chunk into a buffer of 13 bytes.
	    {"an empty keyframe header", chunk(0x4D4D, chunk(0xB000, chunk(0xB00A, ""))) + Bytes(40, 'F')},
	    {"a keyframe header name of 13 letters",
	     chunk(0x4D4D, chunk(0xB000, chunk(0xB00A, le16(3) + Bytes("abcdefghijklm", 14) + le32(100))))},
	    {"a track of 2^31 - 1 keys",
	     chunk(0x4D4D, chunk(0xB000, chunk(0xB002, chunk(0xB020, track_head + le32(0x7FFFFFFF)))))},
	    // lib3ds keeps a gradient's colours in arrays of three on its stack.
	    {"a gradient of four colours",
	     chunk(0x4D4D, chunk(0x3D3D, chunk(0x1300, le32(0) + gradient_colour + gradient_colour + gradient_colour +
	                                                   gradient_colour)))},
	};
	for(const Case& c : unsound)
		EXPECT_FALSE(Lib3dsChunkCheck::isSound((const unsigned char*)c.bytes.data(), c.bytes.size())) << c.what;

	const Bytes sound[] = {
	    meshFile(points(3) +
	             faces({{0, 1, 2}}, chunk(0x4130, Bytes("m", 2) + le16(1) + le16(0)) + chunk(0x4150, le32(1)))),
	    // Faces before their points: lib3ds computes the normals once the mesh is read.
	    meshFile(faces({{0, 1, 2}}) + points(3)),
	    chunk(0x4D4D, chunk(0xB000, chunk(0xB002, chunk(0xB010, Bytes("o", 2) + le16(0) + le16(0) + le16(NO_NODE)) +
	                                                  chunk(0xB020, track_head + le32(1) + le32(0) + le16(0))))),
	    chunk(0x4D4D, "") + "trailing bytes",
	    keyframes({node(NO_NODE), node(0), node(1, 5), node(5, 1)}),
	    keyframes(std::vector<Bytes>(8192, node(NO_NODE))),
	    chunk(0x4D4D, chunk(0x3D3D, repeated(chunk(0xAFFF, material_name), 8192) +
	                                    repeated(chunk(0x4000, Bytes("o", 2) + chunk(0x4100, "")), 8192))),
	    // Nothing after a chunk of id 0 is read: a node there is never inserted.
	    chunk(0x4D4D, chunk(0xB000, chunk(0x0000, "") + node(0))),
	    chunk(0x4D4D, chunk(0xB000, chunk(0xB00A, le16(3) + Bytes("abcdefghijkl", 13) + le32(100)))),
	    chunk(0x4D4D, chunk(0x3D3D, chunk(0x1300, le32(0) + gradient_colour + gradient_colour + gradient_colour +
	                                                  chunk(0x0013, Bytes(12, '\0'))))),
	};
	for(const Bytes& b : sound)
		EXPECT_TRUE(Lib3dsChunkCheck::isSound((const unsigned char*)b.data(), b.size()));

	// Through the decoder: refused with the file named.
	TempDir dir;
	RecordingHandler h;
	for(const Case& c : unsound)
	{
		const std::string path = dir.path + "/bad.3ds";
		std::ofstream(path, std::ios::binary) << c.bytes;
		EXPECT_EQ(read3ds(path, h), "Failed to read 3ds file '" + path + "'.") << c.what;
	}
	EXPECT_TRUE(h.log.empty());
}

namespace
{

struct Layout
{
	const char* what;
	Bytes bytes;
};

Bytes objectNode(const Bytes& chunks)
{
	return chunk(0x4D4D, chunk(0xB000, chunk(0xB002, chunk(0xB030, le16(1)) + chunks)));
}

// A morph track of one key (flags 0x1F: five floats) naming a mesh.
Bytes morphTrack(const Bytes& name)
{
	return chunk(0xB026, le16(0) + le32(0) + le32(0) + le32(1) + le32(0) + le16(0x1F) + Bytes(20, '\0') + name);
}

Bytes dataChunks(const Bytes& chunks)
{
	return chunk(0x4D4D, chunk(0x3D3D, chunks));
}

Bytes spotlight(const Bytes& sub_chunks)
{
	return dataChunks(
	    chunk(0x4000, Bytes("l", 2) + chunk(0x4600, Bytes(12, '\0') + chunk(0x4610, Bytes(20, '\0') + sub_chunks))));
}

Bytes name(size_t letters)
{
	return Bytes(letters, 'n') + Bytes(1, '\0');
}

// Layouts whose names, `longer` letters beyond what lib3ds's buffer for them takes, do not end where lib3ds reads
// them: it gives up inside the chunk. With longer 0 the names just fit, and lib3ds reads them.
std::vector<Layout> abandonedLayouts(size_t longer)
{
	const auto n = [&](size_t letters) { return name(letters + longer); };
	return {
	    {"a morph key's name", objectNode(morphTrack(n(10)))},
	    {"an object node's instance name", objectNode(chunk(0xB011, n(63)))},
	    {"a material's name", dataChunks(chunk(0xAFFF, chunk(0xA000, n(63))))},
	    {"a texture map's name", dataChunks(chunk(0xAFFF, chunk(0xA200, chunk(0xA300, n(63)))))},
	    {"a box map's last name",
	     meshFile(points(3) +
	              faces({{0, 1, 2}}, chunk(0x4190, name(1) + name(2) + name(3) + name(4) + name(5) + n(63))))},
	    {"a spotlight's projector name", spotlight(chunk(0x4653, n(63)))},
	    {"a background bitmap's name", dataChunks(chunk(0x1100, n(63)))},
	};
}

} // namespace

// Each layout is one lib3ds gives up on inside a chunk (it fails and its trace string stays deeper), and the check
// refuses it; one letter less and lib3ds reads it, and the check lets it through.
TEST(Lib3dsReader, LayoutsLib3dsAbandonsMidChunkAreRefused)
{
	TempDir dir;
	for(const size_t longer : {1, 0})
		for(const Layout& l : abandonedLayouts(longer))
		{
			const std::string path = dir.path + "/layout.3ds";
			std::ofstream(path, std::ios::binary) << l.bytes;
			// lib3ds itself, in a child: the trace string a failed read leaves stays with the process.
			const std::string lib3ds = runInBoundedChild(
			    [&]
			    {
				    const int before = lib3dsTraceDepth();
				    Lib3dsFile* f = lib3ds_file_load(path.c_str());
				    const bool loaded = f != nullptr;
				    if(f)
					    lib3ds_file_free(f);
				    return std::string(loaded ? "loaded" : "failed") +
				           (lib3dsTraceDepth() == before ? ", trace as it was" : ", trace deeper");
			    },
			    300);
			EXPECT_EQ(lib3ds, longer ? "failed, trace deeper" : "loaded, trace as it was") << l.what;
			EXPECT_EQ(Lib3dsChunkCheck::isSound((const unsigned char*)l.bytes.data(), l.bytes.size()), longer == 0)
			    << l.what;
		}
}

// lib3ds's trace string holds 63 levels: loads that each left three overflowed it about the 20th time in one
// process (a slave or the GUI loads many scenes). A hundred refused loads leave it as it was.
TEST(Lib3dsReader, HundredRefusedLoadsInOneProcess)
{
	TempDir dir;
	const std::vector<Layout> layouts = abandonedLayouts(1);
	const std::string result = runInBoundedChild(
	    [&]
	    {
		    const int before = lib3dsTraceDepth();
		    int refused = 0;
		    for(int i = 0; i < 100; ++i)
		    {
			    const std::string path = dir.path + "/load" + std::to_string(i) + ".3ds";
			    std::ofstream(path, std::ios::binary) << layouts[(size_t)i % layouts.size()].bytes;
			    RecordingHandler h;
			    if(read3ds(path, h) == "Failed to read 3ds file '" + path + "'.")
				    ++refused;
		    }
		    return std::to_string(refused) + " refused" +
		           (lib3dsTraceDepth() == before ? ", trace as it was" : ", trace deeper");
	    },
	    300);
	EXPECT_EQ(result, "100 refused, trace as it was");
}

// Files lib3ds writes, with materials, texels and several meshes, pass the check.
TEST(Lib3dsReader, FilesWrittenByLib3dsPassTheCheck)
{
	TempDir dir;
	const std::string path = dir.path + "/m.3ds";
	write3ds(path, {"red", "blue"}, 4, true, {{0, 1, 2, "blue"}, {1, 3, 2, "red"}});
	std::ifstream in(path, std::ios::binary);
	const Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	ASSERT_GT(b.size(), 6u);
	EXPECT_TRUE(Lib3dsChunkCheck::isSound((const unsigned char*)b.data(), b.size()));
}

namespace
{

// Keeps the normals the decoder streams, exactly.
class NormalsHandler final : public ModelLoadingStreamHandler
{
public:
	void setMaxNumTexcoordSets(unsigned int) override {}
	void addMaterialUsed(const std::string&) override {}
	void addVertex(const Vec3<float>&) override {}
	void addVertex(const Vec3<float>&, const Vec3<float>& n) override
	{
		normals.insert(normals.end(), {n.x, n.y, n.z});
	}
	void addUVs(const std::vector<Vec2<float>>&) override {}
	void addTriangle(const unsigned int*, const unsigned int*, unsigned int) override {}
	void addUVSetExposition(const std::string&, unsigned int) override {}
	void endOfModel() override {}
	std::vector<float> normals;
};

// A cone of n faces around the apex, point 0, with smoothing groups 1, 2, 3 (both) and none in turn, or face i's
// groups given by groups(i).
void writeCone(const std::string& path, int n, const std::function<Lib3dsDword(int)>& groups = nullptr)
{
	Lib3dsFile* f = lib3ds_file_new();
	Lib3dsMesh* mesh = lib3ds_mesh_new("cone");
	lib3ds_mesh_new_point_list(mesh, n + 1);
	mesh->pointL[0].pos[2] = 1.0f;
	for(int i = 0; i < n; ++i)
	{
		mesh->pointL[i + 1].pos[0] = (float)std::cos(2 * M_PI * i / n);
		mesh->pointL[i + 1].pos[1] = (float)std::sin(2 * M_PI * i / n);
		mesh->pointL[i + 1].pos[2] = 0.0f;
	}
	lib3ds_mesh_new_face_list(mesh, n);
	const Lib3dsDword pattern[4] = {1, 2, 3, 0};
	for(int i = 0; i < n; ++i)
	{
		mesh->faceL[i].points[0] = 0;
		mesh->faceL[i].points[1] = (Lib3dsWord)(i + 1);
		mesh->faceL[i].points[2] = (Lib3dsWord)((i + 1) % n + 1);
		mesh->faceL[i].smoothing = groups ? groups(i) : pattern[i % 4];
	}
	lib3ds_file_insert_mesh(f, mesh);
	ASSERT_TRUE(lib3ds_file_save(f, path.c_str()));
	lib3ds_file_free(f);
}

std::vector<float> decodedNormals(const std::string& path)
{
	NormalsHandler h;
	testing::internal::CaptureStdout();
	Lib3dsFormatDecoder().streamModel(path, h, 1.0f);
	testing::internal::GetCapturedStdout();
	return h.normals;
}

} // namespace

// Corner normals are lib3ds's, to the bit, and a point of more faces than lib3ds's fixed array holds (which
// overran its stack) gets the same rule's normal.
TEST(Lib3dsReader, CornerNormalsFollowSmoothingGroups)
{
	TempDir dir;
	const std::string small = dir.path + "/small.3ds";
	writeCone(small, 40);
	Lib3dsFile* f = lib3ds_file_load(small.c_str());
	ASSERT_TRUE(f && f->meshes);
	std::vector<float> expected((size_t)f->meshes->faces * 9);
	lib3ds_mesh_calculate_normals(f->meshes, (Lib3dsVector*)expected.data());
	lib3ds_file_free(f);
	EXPECT_EQ(decodedNormals(small), expected);

	const std::string large = dir.path + "/large.3ds";
	writeCone(large, 1000);
	const std::vector<float> n = decodedNormals(large);
	ASSERT_EQ(n.size(), 1000u * 9);
	// The apex of face 2 (groups 1 and 2) averages the slanted faces of both groups: it points up.
	EXPECT_NEAR(n[2 * 9 + 2], 1.0f, 1e-3f);
	EXPECT_NEAR(n[2 * 9 + 0], 0.0f, 1e-3f);
}

// Around the apex of a fan of 65,534 faces, each corner asked every face around it against every distinct normal
// so far: hours of work. Corners at one point with one smoothing mask now share their sum; faces of as many masks as
// faces around one point would still ask that much, and are refused.
TEST(Lib3dsReader, SmoothingGroupsAroundOnePointResolveInBoundedWork)
{
	TempDir dir;
	const std::string fan = dir.path + "/fan.3ds";
	writeCone(fan, 65534);
	const std::string result = runInBoundedChild(
	    [&]
	    {
		    const std::vector<float> n = decodedNormals(fan);
		    return std::string(n.size() == 65534u * 9 && std::fabs(n[2 * 9 + 2] - 1.0f) < 1e-3f ? "apex up"
		                                                                                        : "other normals");
	    },
	    300);
	EXPECT_EQ(result, "apex up");

	const std::string masks = dir.path + "/masks.3ds";
	writeCone(masks, 20000, [](int i) { return (Lib3dsDword)(2 * i + 1); });
	RecordingHandler h;
	EXPECT_EQ(read3ds(masks, h),
	          "Failed to read 3ds file '" + masks + "': resolving its smoothing groups would take too long.");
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
