/*
 * Checks that FormatDecoderPLY turns PLY files, built here as strings, into the right sequence of
 * mesh calls or the right error text. The bytes go into a TempDir file, readPly streams that file
 * into a RecordingHandler, and the test compares the returned text and the recorded lines.
 * header_body fixes the layout that binaryPly and asciiPly both write out by hand, so a change to
 * it must be made in all three. Index checking needs a real RayMesh, since the recorder accepts
 * whatever it is given.
 */
#include "geometry/ModelLoadingStreamHandlerExcep.h"
#include "geometry/RayMesh.h"
#include "scene/FormatDecoderPLY.h"
#include "scene/ModelFormatDecoderExcep.h"
#include "tests/SharedData.h"
#include "tests/scene/RecordingHandler.h"
#include "tests/scene/SceneTestUtils.h"

#include <cstring>
#include <filesystem>

using scene_test::RecordingHandler;
using scene_test::TempDir;

namespace
{

// Hands back the message of the exception that stopped the read, or "<no error>" when it finished.
// scale multiplies the coordinates: at 2, a z of 0.5 is logged as 1.
std::string readPly(const std::string& path, RecordingHandler& h, float scale = 1.0f)
{
	return scene_test::errorOf<ModelFormatDecoderExcep, ModelLoadingStreamHandlerExcep>(
	    [&] { FormatDecoderPLY().streamModel(path, h, scale); });
}

// Appends the bytes of v as they lie in memory, reversed for big endian. This takes a
// little-endian host: int16_t 2 lies there as 02 00 and goes out as 00 02. Callers name T outright
// because it sets the field width and converts the argument.
template <class T>
void put(std::string& out, T v, bool big_endian)
{
	char b[sizeof(T)];
	std::memcpy(b, &v, sizeof(T));
	if(big_endian)
		std::reverse(b, b + sizeof(T));
	out.append(b, sizeof(T));
}

// Four vertices (x, y, z, a normal and a colour) and two faces, a quad and a triangle, with a list count of
// type uchar and int indices.
const char* header_body = "comment made by hand\n"
                          "obj_info nothing\n"
                          "element vertex 4\n"
                          "property float x\n"
                          "property float32 y\n"
                          "property double z\n"
                          "property short nx\n"
                          "property uint8 red\n"
                          "element face 2\n"
                          "property list uchar int vertex_indices\n"
                          "property ushort flags\n"
                          "element extra 3\n"
                          "property list int16 uint32 stuff\n"
                          "end_header\n";

// asciiPly repeats these numbers as text, so both must change together. They are exact in binary,
// which keeps the logged text the same for all three encodings.
const float verts[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.5f}, {0, 1, 0}};

std::string binaryPly(bool big)
{
	std::string s =
	    std::string("ply\nformat ") + (big ? "binary_big_endian" : "binary_little_endian") + " 1.0\n" + header_body;
	// Each row must match the vertex properties of header_body in order and width: 4 + 4 + 8 + 2 +
	// 1 = 19 bytes. A binary body has no separators, so one field of the wrong size would shift
	// everything after it.
	for(const auto& v : verts)
	{
		put<float>(s, v[0], big);
		put<float>(s, v[1], big);
		put<double>(s, v[2], big);
		put<int16_t>(s, -7, big);
		put<uint8_t>(s, 200, big);
	}
	// A list is its count, here one byte, followed by that many indices; the ushort flags value
	// then closes the face row.
	put<uint8_t>(s, 4, big);
	for(int i : {0, 1, 2, 3})
		put<int32_t>(s, i, big);
	put<uint16_t>(s, 9, big);
	put<uint8_t>(s, 3, big);
	for(int i : {3, 2, 1})
		put<int32_t>(s, i, big);
	put<uint16_t>(s, 9, big);
	// The mesh has no use for this element, but the reader still has to get through it. Being
	// last, it is also what the truncation cases in BrokenFilesFail cut into.
	for(int i = 0; i < 3; ++i)
	{
		put<int16_t>(s, 2, big);
		put<uint32_t>(s, 5, big);
		put<uint32_t>(s, 6, big);
	}
	return s;
}

// The first two lines end in CR LF and the rest in LF alone, so the reader has to accept both
// endings within one header.
std::string asciiPly()
{
	return std::string("ply\r\nformat ascii 1.0\r\n") + header_body +
	       "0 0 0 -7 200\n1 0 0 -7 200\n1 1 0.5 -7 200\n0 1 0 -7 200\n"
	       "4 0 1 2 3 9\n3 3 2 1 9\n"
	       "2 5 6\n2 5 6\n2 5 6\n";
}

// Log for a scale of 2: the vertex 1 1 0.5 becomes 2 2 1. The normal and colour properties leave
// no trace, and the quad 0 1 2 3 gives one triangle from its first three indices.
const std::vector<std::string> expected_log = {"sets 0",
                                               "mat default",
                                               "v 0 0 0",
                                               "v 2 0 0",
                                               "v 2 2 1",
                                               "v 0 2 0",
                                               "tri 0 1 2 / 0 0 0 / 0",
                                               "tri 3 2 1 / 0 0 0 / 0",
                                               "end"};

} // namespace

TEST(PlyReader, AsciiAndBothBinaryFormsGiveTheSameMesh)
{
	TempDir dir;
	for(const std::string& bytes : {asciiPly(), binaryPly(false), binaryPly(true)})
	{
		RecordingHandler h;
		ASSERT_EQ(readPly(dir.file("m.ply", bytes), h, 2.0f), "<no error>");
		EXPECT_EQ(h.log, expected_log);
	}
}

TEST(PlyReader, EveryTypeNameReads)
{
	TempDir dir;
	const char* types[] = {"char", "uchar", "short", "ushort", "int",   "uint",   "float",   "double",
	                       "int8", "uint8", "int16", "uint16", "int32", "uint32", "float32", "float64"};
	for(const char* t : types)
	{
		// A list count must be an integer type, so the four floating-point names use uchar for the
		// count and keep their own type for the indices. The values 0 to 3 fit every type tested,
		// down to char.
		const std::string text =
		    std::string("ply\nformat ascii 1.0\nelement vertex 1\nproperty ") + t + " x\nproperty " + t +
		    " y\nproperty " + t + " z\nelement face 1\nproperty list " +
		    (std::string(t).find("float") == std::string::npos && std::string(t) != "double" ? t : "uchar") + " " + t +
		    " vertex_indices\nend_header\n1 2 3\n3 0 0 0\n";
		RecordingHandler h;
		EXPECT_EQ(readPly(dir.file("t.ply", text), h), "<no error>") << t;
		EXPECT_EQ(h.linesWith("v"), (std::vector<std::string>{"v 1 2 3"})) << t;
		EXPECT_EQ(h.num_triangles, 1u) << t;
	}
}

// The list is called vertex_index here, which the decoder does not take for vertex_indices. The
// read must still succeed and reach endOfModel.
TEST(PlyReader, FacesWithoutVertexIndicesGiveNoTriangles)
{
	TempDir dir;
	RecordingHandler h;
	EXPECT_EQ(readPly(dir.file("m.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
	                                    "property float z\nelement face 1\nproperty list uchar int vertex_index\n"
	                                    "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"),
	                  h),
	          "<no error>");
	EXPECT_EQ(h.num_vertices, 3u);
	EXPECT_EQ(h.num_triangles, 0u);
	EXPECT_EQ(h.log.back(), "end");
}

TEST(PlyReader, BrokenFilesFail)
{
	TempDir dir;
	const std::string good = binaryPly(false);
	struct Case
	{
		std::string bytes;
		std::string expected;
	};
	// The first eight cases break the header and the others the body. Cutting 3 bytes from the
	// binary file leaves its last uint32 with one byte; cutting 10 characters from the ASCII one
	// leaves a final row with the count 2 and no values. 1e999 is beyond the range of a double, so
	// it is refused as not finite.
	const Case cases[] = {
	    {"", "could not read header."},
	    {"plyx\n", "could not read header."},
	    {"ply\nformat ascii 2.0\nend_header\n", "could not read header."},
	    {"ply\nformat ascii 1.0\nproperty float x\nend_header\n", "could not read header."},
	    {"ply\nformat ascii 1.0\nelement v 1\nproperty list float int i\nend_header\n", "could not read header."},
	    {"ply\nformat ascii 1.0\nelement v 1\nproperty half x\nend_header\n", "could not read header."},
	    {"ply\nformat ascii 1.0\nelement v x\nend_header\n", "could not read header."},
	    {"ply\nformat ascii 1.0\nelement vertex 1\n", "could not read header."},
	    {good.substr(0, good.size() - 3), "read of body failed."},
	    {asciiPly().substr(0, asciiPly().size() - 10), "read of body failed."},
	    {"ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\nend_header\n"
	     "1 2 abc\n",
	     "read of body failed."},
	    {"ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\nend_header\n"
	     "1 2 1e999\n",
	     "read of body failed: a vertex has a coordinate that is not a finite number."},
	};
	for(const Case& c : cases)
	{
		RecordingHandler h;
		EXPECT_EQ(readPly(dir.file("b.ply", c.bytes), h), c.expected) << c.bytes.substr(0, 60);
		// A failed read must not reach endOfModel, or a handler would take a partial model for a
		// complete one.
		EXPECT_TRUE(h.linesWith("end").empty());
	}
	RecordingHandler h;
	const std::string missing = dir.path + "/none.ply";
	EXPECT_EQ(readPly(missing, h), "could not open file '" + missing + "' for reading.");

	// An index past the vertices is refused by the mesh.
	RayMesh mesh("m", false, 0, 1.0, false, 1.0, false, false, false, false, 1.0);
	// The index -1 is read as an int and reaches the mesh as unsigned, hence 4294967295 (2^32 - 1)
	// in the message.
	const std::string bad_index = dir.file("i.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
	                                                "property float y\nproperty float z\nelement face 1\n"
	                                                "property list uchar int vertex_indices\nend_header\n"
	                                                "0 0 0\n1 0 0\n0 1 0\n3 0 1 -1\n");
	EXPECT_EQ(scene_test::errorOf<ModelLoadingStreamHandlerExcep>(
	              [&] { FormatDecoderPLY().streamModel(bad_index, mesh, 1.0f); }),
	          "Triangle vertex index is out of bounds.  (vertex index=4294967295)");
}

TEST(PlyReader, SharedCorpus)
{
	const std::filesystem::path root = std::filesystem::path(TAVRIN_SHARED_DIR) / "corpus/models";
	if(!std::filesystem::exists(root))
		TAVRIN_SKIP_WITHOUT_SHARED(root.string());
	{
		RecordingHandler h;
		ASSERT_EQ(readPly((root / "stanford-bunny/bun_zipper.ply").string(), h), "<no error>");
		EXPECT_EQ(h.num_vertices, 35947u);
		EXPECT_EQ(h.num_triangles, 69451u);
	}
	int read = 0;
	for(const auto& entry : std::filesystem::recursive_directory_iterator(root))
	{
		// rfind with position 0 tests for a prefix, so files named payload... are tried whatever
		// their extension.
		if(entry.path().extension() != ".ply" && entry.path().filename().string().rfind("payload", 0) != 0)
			continue;
		RayMesh mesh("m", false, 0, 1.0, false, 1.0, false, false, false, false, 1.0);
		// A file may fail with either listed exception without failing the test; it is just not
		// counted. A new mesh for each file keeps a partial read from affecting the next.
		const std::string e = scene_test::errorOf<ModelFormatDecoderExcep, ModelLoadingStreamHandlerExcep>(
		    [&] { FormatDecoderPLY().streamModel(entry.path().string(), mesh, 1.0f); });
		if(e == "<no error>")
			++read;
	}
	EXPECT_GT(read, 15);
}
