/*
 * Checks that a mesh survives writing and reading byte for byte, and that the reader refuses
 * damaged or inconsistent files with an exact message. A fixture gives each test a temporary path;
 * most cases write a small valid mesh, then alter either its bytes or its fields before reading it
 * again. Inconsistent meshes are written without complaint, so the checks under test sit in the
 * reader. The byte offsets used here depend on the sample's names and counts.
 */
#include "scene_model/TavrinMesh.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

using namespace Tavrin;

namespace
{

class TavrinMeshFile : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// mkdtemp replaces the X characters in place, so this must be a writable array and not a
		// pointer to a literal.
		char tmpl[] = "/tmp/tavrin_mesh_XXXXXX";
		ASSERT_TRUE(mkdtemp(tmpl));
		dir = tmpl;
		path = dir + "/m.tvmesh";
	}
	void TearDown() override
	{
		// The file goes first, because rmdir removes only an empty directory.
		std::remove(path.c_str());
		rmdir(dir.c_str());
	}

	static TavrinMesh sample()
	{
		TavrinMesh m;
		m.num_uv_mappings = 2;
		m.used_materials = {"mat_a", "mat_b"};
		m.uv_set_expositions = {{"albedo", 0}, {"bump", 1}};
		m.vert_positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.5f}};
		m.vert_normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0.6f, 0.8f}};
		// Eight pairs with two UV sets make four tuples, which the UV indices 0 to 3 of the
		// triangles address.
		m.uv_pairs = {{0, 0}, {0.5f, 0.5f}, {1, 0}, {1, 1}, {0, 1}, {0.25f, 0.75f}, {1, 1}, {0, 0}};
		m.triangles = {{{0, 1, 2}, {0, 1, 2}, 0}, {{1, 3, 2}, {1, 3, 2}, 1}, {{0, 3, 2}, {0, 3, 2}, 1}};
		return m;
	}

	std::string readBytes() const
	{
		std::ifstream f(path, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
	}
	void writeBytes(const std::string& b) const
	{
		std::ofstream f(path, std::ios::binary | std::ios::trunc);
		f.write(b.data(), (std::streamsize)b.size());
	}
	std::string readError() const
	{
		try
		{
			TavrinMesh m;
			TavrinMesh::readFromFile(path, m);
		}
		catch(const TavrinMeshExcep& e)
		{
			return e.what();
		}
		return "<no error>";
	}
	// Overwrites four bytes without changing the length. memcpy is used because the offset need
	// not be aligned; the caller must keep offset + 4 within the string.
	static void putUInt32(std::string& b, size_t offset, uint32_t v) { std::memcpy(&b[offset], &v, 4); }

	std::string dir, path;
};

bool sameBytes(const void* a, const void* b, size_t n)
{
	return std::memcmp(a, b, n) == 0;
}

} // namespace

TEST_F(TavrinMeshFile, RoundTripIsExact)
{
	const TavrinMesh m = sample();
	TavrinMesh::writeToFile(path, m);
	TavrinMesh r;
	r.vert_positions.push_back({9, 9, 9}); // replaced, not appended to
	TavrinMesh::readFromFile(path, r);
	EXPECT_EQ(r.num_uv_mappings, 2u);
	EXPECT_EQ(r.used_materials, m.used_materials);
	ASSERT_EQ(r.uv_set_expositions.size(), 2u);
	EXPECT_EQ(r.uv_set_expositions[1].uv_set_name, "bump");
	EXPECT_EQ(r.uv_set_expositions[1].uv_set_index, 1u);
	ASSERT_EQ(r.vert_positions.size(), m.vert_positions.size());
	// A position or normal is three floats, 12 bytes; a UV pair is 8; a triangle is seven 32-bit
	// values, 28.
	EXPECT_TRUE(sameBytes(r.vert_positions.data(), m.vert_positions.data(), m.vert_positions.size() * 12));
	EXPECT_TRUE(sameBytes(r.vert_normals.data(), m.vert_normals.data(), m.vert_normals.size() * 12));
	ASSERT_EQ(r.uv_pairs.size(), m.uv_pairs.size());
	EXPECT_TRUE(sameBytes(r.uv_pairs.data(), m.uv_pairs.data(), m.uv_pairs.size() * 8));
	ASSERT_EQ(r.triangles.size(), 3u);
	EXPECT_TRUE(sameBytes(r.triangles.data(), m.triangles.data(), 3 * 28));

	// Writing what was read gives the same bytes.
	const std::string first = readBytes();
	TavrinMesh::writeToFile(path, r);
	EXPECT_EQ(readBytes(), first);
	EXPECT_EQ(first.substr(0, 4), "TVMH");
}

TEST_F(TavrinMeshFile, EveryTruncationIsRefused)
{
	TavrinMesh::writeToFile(path, sample());
	const std::string full = readBytes();
	const std::string prefix = "Read failed. (file '" + path + "', byte offset ";
	for(size_t n = 0; n < full.size(); ++n)
	{
		writeBytes(full.substr(0, n));
		const std::string err = readError();
		// An ASSERT, because the offset below is parsed from the text after this prefix.
		ASSERT_EQ(err.rfind(prefix, 0), 0u) << "cut at " << n << ": " << err;
		// The offset is where the failing read started, inside what was left.
		EXPECT_LE(std::stoul(err.substr(prefix.size())), n) << err;
	}
	// A surplus byte is refused too, at the offset where the mesh data ended.
	writeBytes(full + "x");
	EXPECT_EQ(readError(), prefix + std::to_string(full.size()) + ")");
}

TEST_F(TavrinMeshFile, HeaderAndInvariantErrors)
{
	TavrinMesh::writeToFile(path, sample());
	const std::string full = readBytes();

	std::string b = full;
	b[0] = 'X';
	writeBytes(b);
	EXPECT_EQ(readError(), "Invalid magic number. (file '" + path + "', byte offset 0)");

	b = full;
	putUInt32(b, 4, 2);
	writeBytes(b);
	EXPECT_EQ(readError(), "Invalid format version. (file '" + path + "', byte offset 4)");

	// A vertex count claiming 2^32 - 1 records fails before allocating.
	TavrinMesh m = sample();
	TavrinMesh::writeToFile(path, m);
	b = readBytes();
	// Header 12, material count 4, two names of 4 + 5, exposition count 4, then "albedo" with 4 +
	// 6 + 4 and "bump" with 4 + 4 + 4: offset 64. Reading back 4 vertices confirms it before
	// patching.
	const size_t vert_count_offset = 12 + 4 + (4 + 5) * 2 + 4 + (4 + 6 + 4) + (4 + 4 + 4);
	uint32_t count;
	std::memcpy(&count, &b[vert_count_offset], 4);
	ASSERT_EQ(count, 4u);
	putUInt32(b, vert_count_offset, 0xFFFFFFFFu);
	writeBytes(b);
	EXPECT_EQ(readError(), "Read failed. (file '" + path + "', byte offset " + std::to_string(vert_count_offset) + ")");

	// 2^32 - 1 UV sets and no UV pairs: a reader sizing one tuple by it would ask for 32 GB.
	m = sample();
	m.uv_pairs.clear();
	m.num_uv_mappings = 0xFFFFFFFFu;
	TavrinMesh::writeToFile(path, m);
	EXPECT_EQ(readError(),
	          "num_uv_mappings 4294967295 exceeds what the file can hold. (file '" + path + "', byte offset 8)");
	m = TavrinMesh();
	m.num_uv_mappings = 1; // an empty mesh with one UV set is still read
	TavrinMesh::writeToFile(path, m);
	EXPECT_EQ(readError(), "<no error>");

	m = sample();
	// Five pairs can't be split into tuples of two.
	m.uv_pairs.resize(5);
	TavrinMesh::writeToFile(path, m);
	EXPECT_EQ(readError(), "Mesh uv_pairs.size() must be a multiple of mesh.num_uv_mappings (file '" + path + "')");

	m = sample();
	m.vert_normals.resize(2);
	TavrinMesh::writeToFile(path, m);
	EXPECT_EQ(readError(), "Must be zero normals, or normals.size() must equal verts.size() (file '" + path + "')");

	m = sample();
	m.vert_normals.clear();
	// Zero UV sets is valid when there are no pairs, so the multiple check must not divide by
	// zero.
	m.num_uv_mappings = 0;
	m.uv_pairs.clear();
	TavrinMesh::writeToFile(path, m);
	EXPECT_EQ(readError(), "<no error>");

	std::remove(path.c_str());
	EXPECT_EQ(readError(), "Failed to open file '" + path + "' for reading.");
}
