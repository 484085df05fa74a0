// RayMesh::subdivideAndDisplace before any subdivision: vertex welding, computed shading normals, the
// instanced-mesh rule, and the hand-off to subdivision and displacement.
#include "GeometryTestUtils.h"

#include "geometry/GeometryExcep.h"
#include "geometry/RendererSettings.h"
#include "geometry/ThreadContext.h"
#include "utils/Matrix4f.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

using namespace geomtest;

namespace
{

std::unique_ptr<RayMesh> makeMesh(bool smooth, unsigned int max_subdivs, bool merge, bool view_dependent = false)
{
	auto mesh = std::make_unique<RayMesh>("prep", smooth, max_subdivs, 0.0, false, 10.0, merge, false, false,
	                                      view_dependent, 1e9);
	mesh->addMaterialUsed("default");
	return mesh;
}

void prepare(RayMesh& mesh, const ObjectInterface& object, RecordingPrintOutput& out)
{
	ThreadContext context;
	Matrix4f identity;
	identity.identity();
	mesh.subdivideAndDisplace(context, object, identity, 0.001, {}, out, true);
}

void expectVecNear(const Vec3<float>& a, const Vec3<float>& b, float tol = 1e-6f)
{
	EXPECT_NEAR(a.x, b.x, tol);
	EXPECT_NEAR(a.y, b.y, tol);
	EXPECT_NEAR(a.z, b.z, tol);
}

// A folded quad: a large triangle in the z = 0 plane and a small one in the x = 0 plane, sharing the edge
// (0, 0, 0)-(0, 1, 0).
void addFold(RayMesh& mesh)
{
	mesh.addVertex(Vec3<float>(0, 0, 0));
	mesh.addVertex(Vec3<float>(0, 1, 0));
	mesh.addVertex(Vec3<float>(5, 0, 0));
	mesh.addVertex(Vec3<float>(0, 0, 0.1f));
	const unsigned int uv[3] = {0, 0, 0};
	const unsigned int big[3] = {0, 2, 1};   // normal +z
	const unsigned int small[3] = {0, 1, 3}; // normal +x
	mesh.addTriangle(big, uv, 0);
	mesh.addTriangle(small, uv, 0);
}

} // namespace

TEST(MeshPreparation, WeldsEqualVerticesInOrderOfFirstUse)
{
	auto mesh = makeMesh(false, 0, true);
	const Vec3<float> n(0, 0, 1);
	mesh->addVertex(Vec3<float>(9, 9, 9), n); // used by no triangle: dropped
	mesh->addVertex(Vec3<float>(0, 0, 0), n);
	mesh->addVertex(Vec3<float>(1, 0, 0), n);
	mesh->addVertex(Vec3<float>(0, 1, 0), n);
	mesh->addVertex(Vec3<float>(1, 0, 0), n); // same as 2
	mesh->addVertex(Vec3<float>(0, 1, 0), n); // same as 3
	mesh->addVertex(Vec3<float>(1, 1, 0), n);
	mesh->addVertex(Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0)); // same place, other normal: kept apart
	const unsigned int uv[3] = {0, 0, 0};
	const unsigned int t0[3] = {1, 2, 3}, t1[3] = {4, 6, 5}, t2[3] = {7, 6, 5};
	mesh->addTriangle(t0, uv, 0);
	mesh->addTriangle(t1, uv, 0);
	mesh->addTriangle(t2, uv, 0);

	RecordingPrintOutput out;
	prepare(*mesh, TransparentThirdsObject(), out);

	ASSERT_EQ(mesh->vertices.size(), 5u);
	const unsigned int expected[3][3] = {{0, 1, 2}, {1, 3, 2}, {4, 3, 2}};
	for(int t = 0; t < 3; ++t)
		for(int c = 0; c < 3; ++c)
			EXPECT_EQ(mesh->triangles[t].vertex_indices[c], expected[t][c]) << t << " " << c;
	expectVecNear(mesh->vertices[3].pos, Vec3<float>(1, 1, 0));
	EXPECT_EQ(out.lines[0], "Merging vertices for mesh 'prep'...");
	EXPECT_EQ(out.lines[1], "\tInitial num vertices: 8");
	EXPECT_EQ(out.lines[2], "\tNew num vertices: 5");
	EXPECT_TRUE(mesh->subdivided);
}

// Welding against a plain ordered-map reference on a large mesh with many repeats, signed zeros and
// vertices that share a position but not a normal: the same vertices in the same order, the same corners.
TEST(MeshPreparation, WeldingMatchesAnOrderedMapReference)
{
	auto mesh = makeMesh(false, 0, true);
	const Vec3<float> normals[3] = {Vec3<float>(0, 0, 1), Vec3<float>(0, 0, -1), Vec3<float>(0, -0.0f, 1)};
	unsigned int seed = 7;
	auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
	for(int i = 0; i < 30000; ++i)
	{
		const float x = (float)(next() % 40) * 0.25f - 5.0f, y = (next() % 3 == 0) ? -0.0f : (float)(next() % 40);
		mesh->addVertex(Vec3<float>(x, y, 0), normals[next() % 3]);
	}
	const unsigned int uv[3] = {0, 0, 0};
	for(int t = 0; t < 20000; ++t)
	{
		const unsigned int idx[3] = {next() % 30000, next() % 30000, next() % 30000};
		mesh->addTriangle(idx, uv, 0);
	}
	struct Less
	{
		bool operator()(const RayMeshVertex& a, const RayMeshVertex& b) const
		{
			const float ka[6] = {a.pos.x, a.pos.y, a.pos.z, a.normal.x, a.normal.y, a.normal.z};
			const float kb[6] = {b.pos.x, b.pos.y, b.pos.z, b.normal.x, b.normal.y, b.normal.z};
			return std::lexicographical_compare(ka, ka + 6, kb, kb + 6);
		}
	};
	std::map<RayMeshVertex, unsigned int, Less> index;
	std::vector<RayMeshVertex> expected_vertices;
	std::vector<unsigned int> expected_corners;
	for(const RayMeshTriangle& t : mesh->triangles)
		for(unsigned int c : t.vertex_indices)
		{
			const auto found = index.emplace(mesh->vertices[c], (unsigned int)expected_vertices.size());
			if(found.second)
				expected_vertices.push_back(mesh->vertices[c]);
			expected_corners.push_back(found.first->second);
		}

	RecordingPrintOutput out;
	prepare(*mesh, TransparentThirdsObject(), out);
	ASSERT_EQ(mesh->vertices.size(), expected_vertices.size());
	for(size_t i = 0; i < expected_vertices.size(); ++i)
	{
		ASSERT_EQ(std::memcmp(&mesh->vertices[i].pos, &expected_vertices[i].pos, sizeof(Vec3<float>)), 0) << i;
		ASSERT_EQ(std::memcmp(&mesh->vertices[i].normal, &expected_vertices[i].normal, sizeof(Vec3<float>)), 0) << i;
	}
	for(size_t t = 0; t < mesh->triangles.size(); ++t)
		for(int c = 0; c < 3; ++c)
			ASSERT_EQ(mesh->triangles[t].vertex_indices[c], expected_corners[3 * t + c]) << t;
}

TEST(MeshPreparation, WeldingIsOffByDefault)
{
	auto mesh = makeMesh(false, 0, false);
	addTri(*mesh, Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0));
	addTri(*mesh, Vec3<float>(1, 0, 0), Vec3<float>(1, 1, 0), Vec3<float>(0, 1, 0));
	RecordingPrintOutput out;
	prepare(*mesh, TransparentThirdsObject(), out);
	EXPECT_EQ(mesh->vertices.size(), 6u);
}

// Without given normals every vertex gets the normalised sum of the unit normals of its triangles, whatever
// their areas; smooth triangles interpolate them, flat ones keep the face normal.
TEST(MeshPreparation, ComputesAreaIndependentNormalsForAMeshWithoutNormals)
{
	for(bool smooth : {true, false})
	{
		SCOPED_TRACE(smooth ? "smooth" : "flat");
		auto mesh = makeMesh(smooth, 0, false);
		addFold(*mesh);
		mesh->addVertex(Vec3<float>(7, 7, 7)); // used by no triangle
		ASSERT_FALSE(mesh->vertex_normals_given);
		RecordingPrintOutput out;
		prepare(*mesh, TransparentThirdsObject(), out);
		EXPECT_EQ(out.lines[0], "Computing shading normals for mesh 'prep'.");

		const float h = std::sqrt(0.5f);
		expectVecNear(mesh->vertices[0].normal, Vec3<float>(h, 0, h));
		expectVecNear(mesh->vertices[1].normal, Vec3<float>(h, 0, h));
		expectVecNear(mesh->vertices[2].normal, Vec3<float>(0, 0, 1));
		expectVecNear(mesh->vertices[3].normal, Vec3<float>(1, 0, 0));
		const Vec3<float>& unused = mesh->vertices[4].normal;
		EXPECT_TRUE(unused.x == 0 && unused.y == 0 && unused.z == 0);

		RendererSettings settings;
		settings.cache_trees = false;
		mesh->build("", settings, out, false);
		const HitInfo at_v2(0, Vec2<float>(1, 0)); // corner 1 of the big triangle is vertex 2
		const Vec4f n = mesh->getShadingNormal(at_v2);
		EXPECT_NEAR(n.z, 1.0f, 1e-6f);
		const HitInfo at_v0(0, Vec2<float>(0, 0));
		const Vec4f n0 = mesh->getShadingNormal(at_v0);
		EXPECT_NEAR(n0.x, smooth ? h : 0.0f, 1e-6f);
		EXPECT_NEAR(n0.z, smooth ? h : 1.0f, 1e-6f);
	}
}

TEST(MeshPreparation, GivenNormalsAreKept)
{
	auto mesh = makeMesh(true, 0, false);
	const Vec3<float> n(0, 0.6f, 0.8f);
	mesh->addVertex(Vec3<float>(0, 0, 0), n);
	mesh->addVertex(Vec3<float>(1, 0, 0), n);
	mesh->addVertex(Vec3<float>(0, 1, 0), n);
	const unsigned int idx[3] = {0, 1, 2}, uv[3] = {0, 0, 0};
	mesh->addTriangle(idx, uv, 0);
	RecordingPrintOutput out;
	prepare(*mesh, TransparentThirdsObject(), out);
	EXPECT_TRUE(out.lines.empty());
	for(const RayMeshVertex& v : mesh->vertices)
		expectVecNear(v.normal, n);
}

// A second object on an already prepared mesh: only the view-dependent subdivision is refused.
TEST(MeshPreparation, InstancedMeshRules)
{
	struct Case
	{
		bool view_dependent;
		unsigned int subdivs;
		bool throws;
	};
	for(const Case& c : {Case{true, 2, true}, Case{true, 0, false}, Case{false, 2, false}})
	{
		auto mesh = makeMesh(false, c.subdivs, false, c.view_dependent);
		addFold(*mesh);
		RecordingPrintOutput out;
		TransparentThirdsObject object;
		prepare(*mesh, object, out); // the first object subdivides
		const size_t num_tris = mesh->triangles.size();
		if(c.throws)
		{
			try
			{
				prepare(*mesh, object, out);
				ADD_FAILURE() << "no exception";
			}
			catch(GeometryExcep& e)
			{
				EXPECT_EQ(e.what(), "Tried to do a view-dependent subdivision on an instanced mesh.");
			}
		}
		else
			prepare(*mesh, object, out);
		EXPECT_EQ(mesh->triangles.size(), num_tris);
	}
}

// A vertex without a direction (a zero normal in the file, or one whose faces cancel) gives no NaN: the
// smooth triangles around it are shaded with their geometric normal.
TEST(MeshPreparation, ZeroVertexNormalsFallBackToTheGeometricNormal)
{
	const unsigned int uv[3] = {0, 0, 0};
	struct Case
	{
		const char* name;
		std::function<void(RayMesh&)> fill;
	};
	const std::vector<Case> cases = {
	    {"given zero normal",
	     [&](RayMesh& m)
	     {
		     m.addVertex(Vec3<float>(0, 0, 0), Vec3<float>(0, 0, 0));
		     m.addVertex(Vec3<float>(1, 0, 0), Vec3<float>(0, 0, 1));
		     m.addVertex(Vec3<float>(0, 1, 0), Vec3<float>(0, 0, 1));
		     const unsigned int t[3] = {0, 1, 2};
		     m.addTriangle(t, uv, 0);
	     }},
	    {"cancelling faces",
	     [&](RayMesh& m)
	     {
		     // Vertex 0 is used by two opposite faces only; the third face makes vertices 1 and 2 tilt.
		     m.addVertex(Vec3<float>(0, 0, 0));
		     m.addVertex(Vec3<float>(1, 0, 0));
		     m.addVertex(Vec3<float>(0, 1, 0));
		     m.addVertex(Vec3<float>(1, 1, 1));
		     const unsigned int a[3] = {0, 1, 2}, b[3] = {0, 2, 1}, c[3] = {1, 3, 2};
		     m.addTriangle(a, uv, 0);
		     m.addTriangle(b, uv, 0);
		     m.addTriangle(c, uv, 0);
	     }},
	};
	for(const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto mesh = makeMesh(true, 0, false);
		c.fill(*mesh);
		RecordingPrintOutput out;
		prepare(*mesh, TransparentThirdsObject(), out);
		mesh->build("", RendererSettings(), out, false);
		for(const float u : {0.0f, 0.25f})
		{
			const HitInfo hit(0, Vec2<float>(u, 0.25f));
			const Vec4f shading = mesh->getShadingNormal(hit), geometric = mesh->getGeometricNormal(hit);
			for(int k = 0; k < 3; ++k)
				EXPECT_EQ(shading[k], geometric[k]) << "u " << u << " lane " << k;
		}
	}
}
