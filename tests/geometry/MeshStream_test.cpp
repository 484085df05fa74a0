/*
 * Feeds small RayMesh objects with vertices, UVs, materials and triangles, then reads their fields
 * to see what was stored, dropped or refused. Each test starts from the same three-vertex mesh and
 * adds vertices and materials before the triangles that index them. A refusal arrives as an
 * exception, which is turned into its message text for comparison. Refused or dropped input must
 * leave the vertex and triangle counts as they were.
 */
#include "GeometryTestUtils.h"

#include "geometry/ModelLoadingStreamHandlerExcep.h"

#include <gtest/gtest.h>

#include <limits>

using namespace geomtest;

namespace
{

// An empty result means that f was not refused. Exceptions of other types pass through and fail
// the test.
std::string streamError(const std::function<void()>& f)
{
	try
	{
		f();
	}
	catch(ModelLoadingStreamHandlerExcep& e)
	{
		return e.what();
	}
	return "";
}

// Smoothing is on, which sets the low bit of the flag word for triangles added with addTriangle.
// No material, UV set or normal is given yet, so tests add a material before their triangles.
std::unique_ptr<RayMesh> threeVertexMesh()
{
	auto mesh = std::make_unique<RayMesh>("m", true, 0, 0.0, false, 0.0, false, false, false, false, 0.0);
	mesh->addVertex(Vec3<float>(0, 0, 0));
	mesh->addVertex(Vec3<float>(1, 0, 0));
	mesh->addVertex(Vec3<float>(0, 1, 0));
	return mesh;
}

const unsigned int tri012[3] = {0, 1, 2};
const unsigned int uv000[3] = {0, 0, 0};

} // namespace

TEST(MeshStream, MaterialsAreNumberedInOrderOfFirstMention)
{
	auto mesh = threeVertexMesh();
	mesh->addMaterialUsed("a");
	mesh->addMaterialUsed("b");
	mesh->addMaterialUsed("a");
	EXPECT_EQ(mesh->material_name_to_index.at("a"), 0u);
	EXPECT_EQ(mesh->material_name_to_index.at("b"), 1u);
	// The repeated name took no new index, so with two materials 2 is the first index out of
	// range.
	EXPECT_EQ(streamError([&] { mesh->addTriangle(tri012, uv000, 2); }),
	          "Triangle material_index is out of bounds.  (material index=2)");
	mesh->addTriangle(tri012, uv000, 1);
	ASSERT_EQ(mesh->triangles.size(), 1u);
	// The material index sits above a one-bit smooth flag: 1 * 2 + 1 = 3.
	EXPECT_EQ(mesh->triangles[0].tri_mat_index_and_flag, 3u); // material 1, smooth
}

TEST(MeshStream, RefusedInputKeepsEarlierData)
{
	auto mesh = threeVertexMesh();
	mesh->addMaterialUsed("a");
	mesh->addTriangle(tri012, uv000, 0);
	const unsigned int bad[3] = {0, 5, 1};
	EXPECT_EQ(streamError([&] { mesh->addTriangle(bad, uv000, 0); }),
	          "Triangle vertex index is out of bounds.  (vertex index=5)");
	EXPECT_EQ(mesh->triangles.size(), 1u);
	EXPECT_EQ(mesh->vertices.size(), 3u);

	// With no UV sets any UV index is accepted; with one set it is checked.
	const unsigned int big_uv[3] = {7, 8, 9};
	mesh->addTriangle(tri012, big_uv, 0);
	EXPECT_EQ(mesh->triangles.size(), 2u);
	mesh->setMaxNumTexcoordSets(1);
	mesh->addUVs({Vec2<float>(0, 0)});
	EXPECT_EQ(streamError([&] { mesh->addTriangle(tri012, big_uv, 0); }),
	          "Triangle uv index is out of bounds.  (uv index=7)");
	// With one tuple stored, 0 is valid and 1 is just past the end, so the refusal shows that the
	// third corner is checked as well as the first.
	const unsigned int uv_bad_third[3] = {0, 0, 1};
	EXPECT_EQ(streamError([&] { mesh->addTriangle(tri012, uv_bad_third, 0); }),
	          "Triangle uv index is out of bounds.  (uv index=1)");
	EXPECT_EQ(mesh->triangles.size(), 2u);
}

TEST(MeshStream, UVTuplesArePaddedAndCut)
{
	auto mesh = threeVertexMesh();
	mesh->setMaxNumTexcoordSets(2);
	mesh->setMaxNumTexcoordSets(1);
	// The larger of the two requests stays in force; a later, smaller one does not shrink it.
	EXPECT_EQ(mesh->num_uv_sets, 2u);
	mesh->addUVs({Vec2<float>(1, 2)});
	mesh->addUVs({Vec2<float>(3, 4), Vec2<float>(5, 6), Vec2<float>(7, 8)});
	EXPECT_EQ(mesh->num_uv_tuples, 2u);
	// Tuples lie flat with two entries each, so set s of tuple i is at 2 * i + s. The short first
	// tuple is filled up with (0, 0), and the third pair of the second tuple is dropped.
	ASSERT_EQ(mesh->uvs.size(), 4u);
	EXPECT_TRUE(mesh->uvs[0] == Vec2<float>(1, 2));
	EXPECT_TRUE(mesh->uvs[1] == Vec2<float>(0, 0));
	EXPECT_TRUE(mesh->uvs[2] == Vec2<float>(3, 4));
	EXPECT_TRUE(mesh->uvs[3] == Vec2<float>(5, 6));

	auto no_sets = threeVertexMesh();
	no_sets->addUVs({Vec2<float>(1, 2)});
	// The tuple is counted although no coordinates are kept for it.
	EXPECT_EQ(no_sets->num_uv_tuples, 1u);
	EXPECT_TRUE(no_sets->uvs.empty());
}

TEST(MeshStream, DegenerateAndNonFiniteTrianglesAreDropped)
{
	const float inf = std::numeric_limits<float>::infinity();
	const float nan = std::numeric_limits<float>::quiet_NaN();
	auto mesh = threeVertexMesh();
	mesh->addMaterialUsed("a");
	mesh->addVertex(Vec3<float>(1, 0, 0));      // 3: equal to vertex 1
	mesh->addVertex(Vec3<float>(inf, 0, 0));    // 4
	mesh->addVertex(Vec3<float>(nan, 0, 0));    // 5
	mesh->addVertex(Vec3<float>(1e-11f, 0, 0)); // 6: area below 1e-20 with vertex 7
	mesh->addVertex(Vec3<float>(0, 1e-11f, 0)); // 7
	// In order: two corners at one place, an infinite corner, a NaN corner, and an area of 0.5 *
	// 1e-11 * 1e-11 = 5e-23.
	const unsigned int cases[][3] = {{0, 1, 3}, {0, 4, 2}, {0, 5, 2}, {0, 6, 7}};
	for(const auto& c : cases)
	{
		mesh->addTriangle(c, uv000, 0);
		// Unchecked insertion drops such triangles too, and neither call throws.
		mesh->addTriangleUnchecked(c, uv000, 0, false);
	}
	EXPECT_EQ(mesh->triangles.size(), 0u);
	// The last argument decides the smooth flag here, so the low bit stays clear although the mesh
	// itself is smooth.
	mesh->addTriangleUnchecked(tri012, uv000, 0, false);
	ASSERT_EQ(mesh->triangles.size(), 1u);
	EXPECT_EQ(mesh->triangles[0].tri_mat_index_and_flag, 0u);
}

TEST(MeshStream, NormalsAreNormalisedAndChecked)
{
	auto mesh = threeVertexMesh();
	EXPECT_FALSE(mesh->vertex_normals_given);
	mesh->addVertex(Vec3<float>(0, 0, 0), Vec3<float>(0, 0, 2));
	EXPECT_TRUE(mesh->vertices.back().normal == Vec3<float>(0, 0, 1));
	EXPECT_TRUE(mesh->vertex_normals_given);
	const float inf = std::numeric_limits<float>::infinity();
	const float nan = std::numeric_limits<float>::quiet_NaN();
	for(const Vec3<float>& n : {Vec3<float>(inf, 0, 1), Vec3<float>(0, nan, 1), Vec3<float>(0, 0, -inf)})
		EXPECT_EQ(streamError([&] { mesh->addVertex(Vec3<float>(0, 0, 0), n); }), "Invalid normal");
	// Three initial vertices plus the one with a valid normal; the refused ones added nothing.
	EXPECT_EQ(mesh->vertices.size(), 4u);
}

TEST(MeshStream, ExposedUVSetMustExist)
{
	auto mesh = threeVertexMesh();
	mesh->setMaxNumTexcoordSets(1);
	mesh->addUVSetExposition("albedo", 0);
	mesh->addUVSetExposition("bump", 1);
	EXPECT_EQ(streamError([&] { mesh->endOfModel(); }),
	          "UV set with index 1 was exposed, but the UV set data was not provided.");
	// Exposing a name again replaces its index, so the mesh passes after the earlier failure. The
	// index is checked in endOfModel, not when the set is exposed.
	mesh->addUVSetExposition("bump", 0);
	EXPECT_EQ(streamError([&] { mesh->endOfModel(); }), "");
}
