// Subdivision, smoothing and displacement of meshes, through a fake object whose materials displace by a
// function of the texture coordinates.
#include "GeometryTestUtils.h"

#include "geometry/DisplacementUtils.h"
#include "geometry/GeometryExcep.h"
#include "geometry/TexCoordEvaluator.h"
#include "geometry/ThreadContext.h"
#include "utils/Matrix4f.h"
#include "utils/StopQuery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <new>
#include <set>

using namespace geomtest;

namespace
{

// Material i displaces when displacement[i] is set, by displacement[i](first UV set's coordinates).
class DisplacingObject : public ObjectInterface
{
public:
	bool isNonNullAtHit(ThreadContext&, const Ray&, double, unsigned int, float, float) const override { return true; }
	bool hasDisplacingMaterial() const override { return !displacement.empty(); }
	bool isMaterialDisplacing(unsigned int mat_index) const override { return displacement.count(mat_index) != 0; }
	float evaluateDisplacement(ThreadContext&, const HitInfo& hit, unsigned int mat_index,
	                           const TexCoordEvaluator& tex_coords) const override
	{
		EXPECT_EQ(hit.sub_elem_index, 0xFFFFFFFFu);
		num_evaluations++;
		const Vec2<float> uv =
		    tex_coords.getNumTexCoordSets() > 0 ? tex_coords.getTexCoords(hit, 0) : Vec2<float>(0, 0);
		return displacement.at(mat_index)(uv);
	}
	std::map<unsigned int, std::function<float(const Vec2<float>&)>> displacement;
	mutable int num_evaluations = 0;
};

class Fixture
{
public:
	std::vector<DUTriangle> tris;
	std::vector<DUVertex> verts;
	std::vector<Vec2<float>> uvs;
	unsigned int num_uv_sets = 0;

	void vert(float x, float y, float z) { verts.push_back(DUVertex(Vec3<float>(x, y, z), Vec3<float>(0, 0, 0))); }
	void tri(uint32_t a, uint32_t b, uint32_t c, uint32_t mat = 0)
	{
		tris.push_back(DUTriangle(a, b, c, 0, 0, 0, mat, 2));
	}
};

Fixture octahedron()
{
	Fixture f;
	f.vert(1, 0, 0);
	f.vert(-1, 0, 0);
	f.vert(0, 1, 0);
	f.vert(0, -1, 0);
	f.vert(0, 0, 1);
	f.vert(0, 0, -1);
	const uint32_t faces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
	                              {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
	for(const auto& t : faces)
		f.tri(t[0], t[1], t[2]);
	DisplacementUtils::computeVertexNormals(f.tris, f.verts);
	return f;
}

// A torus grid of n x n quads, each split along one diagonal the same way: every vertex has valence 6.
Fixture regularTorus(int n)
{
	Fixture f;
	for(int i = 0; i < n; ++i)
		for(int j = 0; j < n; ++j)
		{
			const double a = 2 * M_PI * i / n, b = 2 * M_PI * j / n;
			f.vert((float)((3 + std::cos(b)) * std::cos(a)), (float)((3 + std::cos(b)) * std::sin(a)),
			       (float)std::sin(b));
		}
	auto id = [n](int i, int j) { return (uint32_t)(((i + n) % n) * n + (j + n) % n); };
	for(int i = 0; i < n; ++i)
		for(int j = 0; j < n; ++j)
		{
			f.tri(id(i, j), id(i + 1, j), id(i, j + 1));
			f.tri(id(i + 1, j), id(i + 1, j + 1), id(i, j + 1));
		}
	DisplacementUtils::computeVertexNormals(f.tris, f.verts);
	return f;
}

Fixture tetrahedron()
{
	Fixture f;
	f.vert(1, 1, 1);
	f.vert(1, -1, -1);
	f.vert(-1, 1, -1);
	f.vert(-1, -1, 1);
	f.tri(0, 1, 2);
	f.tri(0, 3, 1);
	f.tri(0, 2, 3);
	f.tri(1, 3, 2);
	DisplacementUtils::computeVertexNormals(f.tris, f.verts);
	return f;
}

DUOptions splitEverything()
{
	DUOptions o;
	o.subdivide_curvature_threshold = 0.0; // every angle is >= 0
	o.displacement_error_threshold = 1e9;
	return o;
}

// One level on f, optionally smoothed.
void oneLevel(const Fixture& f, const DUOptions& options, bool smooth, std::vector<DUTriangle>& tris_out,
              std::vector<DUVertex>& verts_out, RecordingPrintOutput& out)
{
	ThreadContext context;
	DisplacingObject object;
	std::vector<Vec2<float>> uvs_out, smoothed_uvs;
	std::vector<DUVertex> linear;
	DisplacementUtils::linearSubdivision(out, context, object, f.tris, f.verts, f.uvs, f.num_uv_sets, options, tris_out,
	                                     linear, uvs_out);
	if(smooth)
		DisplacementUtils::averagePass(tris_out, linear, uvs_out, f.num_uv_sets, options, verts_out, smoothed_uvs);
	else
		verts_out = linear;
}

std::set<uint32_t> neighbours(const std::vector<DUTriangle>& tris, uint32_t v)
{
	std::set<uint32_t> n;
	for(const DUTriangle& t : tris)
		for(int c = 0; c < 3; ++c)
			if(t.vertex_indices[c] == v)
			{
				n.insert(t.vertex_indices[(c + 1) % 3]);
				n.insert(t.vertex_indices[(c + 2) % 3]);
			}
	return n;
}

void expectNear(const Vec3<float>& a, const Vec3<double>& b, double tol)
{
	EXPECT_NEAR(a.x, b.x, tol);
	EXPECT_NEAR(a.y, b.y, tol);
	EXPECT_NEAR(a.z, b.z, tol);
}

Vec3<double> d(const Vec3<float>& v)
{
	return Vec3<double>(v.x, v.y, v.z);
}

// RayMesh::subdivideAndDisplace with an identity camera: its GeometryExcep message, or "<no error>".
std::string subdivideMesh(RayMesh& mesh, const ObjectInterface& object)
{
	ThreadContext context;
	Matrix4f identity;
	identity.identity();
	RecordingPrintOutput out;
	try
	{
		mesh.subdivideAndDisplace(context, object, identity, 0.001, {}, out, false);
	}
	catch(GeometryExcep& e)
	{
		return e.what();
	}
	return "<no error>";
}

} // namespace

TEST(Subdivision, OneLevelOnAClosedMeshGivesVPlusEVerticesAnd4TTriangles)
{
	const Fixture f = octahedron(); // V = 6, E = 12, T = 8
	std::vector<DUTriangle> tris;
	std::vector<DUVertex> verts;
	RecordingPrintOutput out;
	oneLevel(f, splitEverything(), false, tris, verts, out);
	EXPECT_EQ(verts.size(), 18u);
	EXPECT_EQ(tris.size(), 32u);
	EXPECT_EQ(out.lines,
	          (std::vector<std::string>{"\t\tnum triangles subdivided: 8", "\t\tnum triangles unchanged: 0"}));
	// Every midpoint is shared by the two triangles of its edge: none is anchored.
	for(size_t v = 6; v < verts.size(); ++v)
	{
		EXPECT_FALSE(verts[v].anchored);
		expectNear(verts[v].pos,
		           (d(f.verts[verts[v].adjacent_vert_0].pos) + d(f.verts[verts[v].adjacent_vert_1].pos)) * 0.5, 0);
	}
}

TEST(Subdivision, SmoothingMatchesLoopsWeights)
{
	struct Case
	{
		const char* name;
		Fixture f;
		double self, neighbour; // weights of an old vertex
	};
	const Case cases[] = {{"valence 6", regularTorus(6), 5.0 / 8, 1.0 / 16},
	                      {"valence 3", tetrahedron(), 7.0 / 16, 3.0 / 16}};
	for(const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::vector<DUTriangle> tris;
		std::vector<DUVertex> verts;
		RecordingPrintOutput out;
		oneLevel(c.f, splitEverything(), true, tris, verts, out);
		for(uint32_t v = 0; v < c.f.verts.size(); ++v)
		{
			Vec3<double> expected = d(c.f.verts[v].pos) * c.self;
			for(uint32_t nb : neighbours(c.f.tris, v))
				expected = expected + d(c.f.verts[nb].pos) * c.neighbour;
			expectNear(verts[v].pos, expected, 1e-5);
		}
		if(c.f.verts.size() == 36)
		{
			// Edge rule for the new midpoints: 3/8 of each end and 1/8 of each opposite vertex.
			for(uint32_t m = 36; m < verts.size(); ++m)
			{
				const uint32_t a = verts[m].adjacent_vert_0, b = verts[m].adjacent_vert_1;
				Vec3<double> expected = (d(c.f.verts[a].pos) + d(c.f.verts[b].pos)) * (3.0 / 8);
				int opposite = 0;
				for(const DUTriangle& t : c.f.tris)
					for(int k = 0; k < 3; ++k)
						if(std::set<uint32_t>{t.vertex_indices[k], t.vertex_indices[(k + 1) % 3]} ==
						   std::set<uint32_t>{a, b})
						{
							expected = expected + d(c.f.verts[t.vertex_indices[(k + 2) % 3]].pos) * (1.0 / 8);
							opposite++;
						}
				ASSERT_EQ(opposite, 2);
				expectNear(verts[m].pos, expected, 1e-5);
			}
		}
	}
}

// Triangle A (material 0, displaced by a wave) is split; its neighbour B (material 1, not displacing) is not.
// The midpoint on their shared edge must sit exactly on B's edge after displacement, with and without
// smoothing, so no crack opens.
TEST(Subdivision, NoCrackBetweenASplitAndAnUnsplitNeighbour)
{
	for(bool smoothing : {false, true})
	{
		SCOPED_TRACE(smoothing ? "smoothing" : "no smoothing");
		RayMesh mesh("crack", false, 2, 0.0, smoothing, 10.0, false, false, false, false, 1e-3);
		mesh.addMaterialUsed("wave");
		mesh.addMaterialUsed("plain");
		mesh.setMaxNumTexcoordSets(1);
		const float p[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
		for(const auto& q : p)
		{
			mesh.addVertex(Vec3<float>(q[0], q[1], 0));
			mesh.addUVs({Vec2<float>(q[0], q[1])});
		}
		const unsigned int a[3] = {0, 1, 2}, b[3] = {1, 3, 2};
		mesh.addTriangle(a, a, 0);
		mesh.addTriangle(b, b, 1);

		DisplacingObject object;
		object.displacement[0] = [](const Vec2<float>& uv) { return 0.2f * std::sin(7.0f * uv.x + 3.0f * uv.y); };
		ThreadContext context;
		Matrix4f identity;
		identity.identity();
		RecordingPrintOutput out;
		mesh.subdivideAndDisplace(context, object, identity, 0.001, {}, out, false);
		EXPECT_GT(mesh.triangles.size(), 4u);
		EXPECT_GT(object.num_evaluations, 0);

		// B is the only triangle with material 1 and is unchanged.
		int num_b = 0;
		for(size_t i = 0; i < mesh.triangles.size(); ++i)
		{
			const RayMeshTriangle& t = mesh.triangles[i];
			EXPECT_FALSE(t.isSmooth());
			if(t.getMatIndex() != 1)
				continue;
			num_b++;
			const Vec3<float>& p1 = mesh.vertices[t.vertex_indices[0]].pos;
			const Vec3<float>& p2 = mesh.vertices[t.vertex_indices[2]].pos;
			// Every vertex of the split side that lies on B's edge (1-2) in the plane lies on the 3-D segment.
			int on_edge = 0;
			for(size_t v = 0; v < mesh.vertices.size(); ++v)
			{
				const Vec3<float>& q = mesh.vertices[v].pos;
				const Vec3<float> e = p2 - p1, r = q - p1;
				const float s = dot(r, e) / dot(e, e);
				const Vec3<float> off = r - e * s;
				if(s > 1e-4f && s < 1 - 1e-4f && std::sqrt(dot(off, off)) < 0.05f)
				{
					EXPECT_LT(std::sqrt(dot(off, off)), 1e-6f) << "vertex " << v << " at s = " << s;
					on_edge++;
				}
			}
			EXPECT_GE(on_edge, 1);
		}
		EXPECT_EQ(num_b, 1);
	}
}

TEST(Subdivision, WrappedTextureCoordinateMidpoints)
{
	const float r = DisplacementUtils::uvMidpoint(0.9f, 0.1f, true);
	EXPECT_LT(std::min(r, 1.0f - r), 1e-6f);
	EXPECT_FLOAT_EQ(DisplacementUtils::uvMidpoint(0.9f, 0.1f, false), 0.5f);
	EXPECT_FLOAT_EQ(DisplacementUtils::uvMidpoint(0.2f, 0.4f, true), 0.3f);
}

// View-dependent mode: a triangle clipped away entirely is never split, however curved; one in view and large
// on screen is.
TEST(Subdivision, NothingOutsideTheViewIsSplit)
{
	Fixture f;
	// In view: in front of the camera (+y), at x in [-1, 1]. Outside: at x < -5, cut off by the plane x >= -4.
	f.vert(-1, 5, -1);
	f.vert(1, 5, -1);
	f.vert(0, 5, 1);
	f.vert(-8, 5, -1);
	f.vert(-6, 5, -1);
	f.vert(-7, 5, 1);
	f.tri(0, 1, 2);
	f.tri(3, 4, 5);
	DisplacementUtils::computeVertexNormals(f.tris, f.verts);
	DUOptions options = splitEverything();
	options.view_dependent_subdivision = true;
	options.pixel_height_at_dist_one = 0.001;
	options.subdivide_pixel_threshold = 4;
	options.camera_clip_planes = {Plane<float>(Vec3<float>(-1, 0, 0), 4.0f)}; // inside: -x - 4 <= 0
	std::vector<DUTriangle> tris;
	std::vector<DUVertex> verts;
	RecordingPrintOutput out;
	oneLevel(f, options, false, tris, verts, out);
	EXPECT_EQ(out.lines[0], "\t\tnum triangles subdivided: 1");
	ASSERT_EQ(tris.size(), 5u);
	EXPECT_EQ(tris[4].vertex_indices[0], 3u); // the outside triangle, copied unchanged
}

TEST(Subdivision, DisplacementMovesVerticesAlongTheirNormals)
{
	Fixture f = octahedron();
	DisplacingObject object;
	object.displacement[0] = [](const Vec2<float>&) { return 0.25f; };
	ThreadContext context;
	std::vector<DUVertex> out;
	std::vector<bool> displaced;
	DisplacementUtils::displace(context, object, f.tris, f.verts, f.uvs, 0, out, &displaced);
	EXPECT_EQ(displaced, std::vector<bool>(8, true));
	for(size_t v = 0; v < out.size(); ++v)
	{
		expectNear(out[v].pos, d(f.verts[v].pos) * 1.25, 1e-6);
		EXPECT_EQ(out[v].displacement, 0.25f);
	}
	// A constant displacement is represented exactly by the flat triangle.
	for(int r : {4, 10, 15})
		EXPECT_NEAR(DisplacementUtils::displacementError(context, object, f.tris[0], out, f.uvs, 0, r), 0.0f, 1e-6f);

	DisplacingObject none;
	DisplacementUtils::displace(context, none, f.tris, f.verts, f.uvs, 0, out, nullptr);
	for(size_t v = 0; v < out.size(); ++v)
		expectNear(out[v].pos, d(f.verts[v].pos), 0);
	EXPECT_EQ(DisplacementUtils::displacementError(context, none, f.tris[0], out, f.uvs, 0, 10), 0.0f);
	EXPECT_EQ(none.num_evaluations, 0);
}

// The mesh's normal_smoothing holds for refined triangles; vertices no triangle uses give no NaN.
TEST(Subdivision, RefinedTrianglesKeepTheMeshsSmoothingSetting)
{
	for(bool smooth : {false, true})
	{
		RayMesh mesh("smooth", smooth, 1, 0.0, true, 0.0, false, false, false, false, 1e9);
		mesh.addMaterialUsed("m");
		addTri(mesh, Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0));
		mesh.addVertex(Vec3<float>(5, 5, 5));
		DisplacingObject object;
		ThreadContext context;
		Matrix4f identity;
		identity.identity();
		RecordingPrintOutput out;
		mesh.subdivideAndDisplace(context, object, identity, 0.001, {}, out, true);
		EXPECT_NE(std::find(out.lines.begin(), out.lines.end(),
		                    "Subdividing and displacing mesh 'smooth', (max num subdivisions = 1) ..."),
		          out.lines.end());
		EXPECT_EQ(out.lines.back(), "\tDone.");
		ASSERT_EQ(mesh.triangles.size(), 4u);
		for(size_t i = 0; i < mesh.triangles.size(); ++i)
			EXPECT_EQ(mesh.triangles[i].isSmooth(), smooth);
		for(const RayMeshVertex& v : mesh.vertices)
			EXPECT_TRUE(std::isfinite(v.pos.x + v.pos.y + v.pos.z + v.normal.x + v.normal.y + v.normal.z));
	}
}

TEST(Subdivision, OutOfMemoryIsAGeometryErrorAndLeavesTheMeshUnchanged)
{
	RayMesh mesh("big", false, 3, 0.0, false, 0.0, false, false, false, false, 0.0);
	mesh.addMaterialUsed("m");
	addTri(mesh, Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0));
	DisplacingObject object;
	object.displacement[0] = [](const Vec2<float>&) -> float { throw std::bad_alloc(); };
	EXPECT_EQ(subdivideMesh(mesh, object), "Out of memory while subdividing mesh 'big'.");
	EXPECT_EQ(mesh.triangles.size(), 1u);
	EXPECT_EQ(mesh.vertices.size(), 3u);
	EXPECT_FALSE(mesh.subdivided);
}

namespace
{

// A closed sphere of radius 1: the octahedron split twice and pushed onto the sphere (128 triangles).
void addClosedSphere(RayMesh& mesh)
{
	Fixture f = octahedron();
	RecordingPrintOutput out;
	for(int level = 0; level < 2; ++level)
	{
		std::vector<DUTriangle> tris;
		std::vector<DUVertex> verts;
		oneLevel(f, splitEverything(), false, tris, verts, out);
		f.tris = tris;
		f.verts = verts;
	}
	const unsigned int base = (unsigned int)mesh.vertices.size();
	for(const DUVertex& v : f.verts)
		mesh.addVertex(v.pos * (1.0f / std::sqrt(dot(v.pos, v.pos))));
	const unsigned int uv[3] = {0, 0, 0};
	for(const DUTriangle& t : f.tris)
	{
		const unsigned int v[3] = {base + t.vertex_indices[0], base + t.vertex_indices[1], base + t.vertex_indices[2]};
		mesh.addTriangle(v, uv, 0);
	}
}

// A 20 x 20 ground quad of two triangles in the y = 0 plane.
void addGroundQuad(RayMesh& mesh)
{
	const unsigned int base = (unsigned int)mesh.vertices.size();
	for(const float x : {-10.0f, 10.0f})
		for(const float z : {-10.0f, 10.0f})
			mesh.addVertex(Vec3<float>(x, 0, z));
	const unsigned int uv[3] = {0, 0, 0}, a[3] = {base, base + 1, base + 3}, b[3] = {base, base + 3, base + 2};
	mesh.addTriangle(a, uv, 0);
	mesh.addTriangle(b, uv, 0);
}

// The quad and, beside it, the sphere: one mesh whose parts need different refinement.
void addQuadAndSphere(RayMesh& mesh)
{
	addGroundQuad(mesh);
	addClosedSphere(mesh);
}

} // namespace

// With smoothing on, what a level does not split keeps its shape, whether nothing else splits or the rest of
// the mesh does; a level that splits still smooths what it splits.
TEST(Subdivision, LevelsThatSplitNothingKeepTheShape)
{
	struct Case
	{
		const char* name;
		void (*fill)(RayMesh&);
		double curvature_threshold;
		unsigned int levels;
		float min_extent, max_extent; // of the largest |coordinate| over the vertices
		bool splits;
	};
	const Case cases[] = {
	    {"ground quad, 1 level", addGroundQuad, 0.1, 1, 10.0f, 10.0f, false},
	    {"ground quad, 2 levels", addGroundQuad, 0.1, 2, 10.0f, 10.0f, false},
	    {"sphere, 1 level", addClosedSphere, 10.0, 1, 1.0f, 1.0f, false},
	    {"sphere, 3 levels", addClosedSphere, 10.0, 3, 1.0f, 1.0f, false},
	    // Every triangle split: Loop's rule pulls the old vertices inside the sphere.
	    {"sphere split once", addClosedSphere, 0.0, 1, 0.5f, 0.99f, true},
	    // The curved sphere splits, the flat quad beside it does not and keeps its corners.
	    {"quad beside a sphere, 1 level", addQuadAndSphere, 0.1, 1, 10.0f, 10.0f, true},
	    {"quad beside a sphere, 2 levels", addQuadAndSphere, 0.1, 2, 10.0f, 10.0f, true},
	};
	for(const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		RayMesh mesh("m", false, c.levels, 4.0, true, c.curvature_threshold, true, false, false, false, 0.1);
		mesh.addMaterialUsed("m");
		c.fill(mesh);
		const size_t num_tris = mesh.triangles.size();
		ASSERT_EQ(subdivideMesh(mesh, DisplacingObject()), "<no error>");
		if(c.fill == addQuadAndSphere)
		{
			EXPECT_GT(mesh.triangles.size(), num_tris);
			int corners = 0;
			for(const RayMeshVertex& v : mesh.vertices)
				corners += std::fabs(v.pos.x) == 10.0f && v.pos.y == 0.0f && std::fabs(v.pos.z) == 10.0f;
			EXPECT_EQ(corners, 4);
		}
		else
			EXPECT_EQ(mesh.triangles.size(), c.splits ? 4 * num_tris : num_tris);
		float extent = 0.0f;
		for(const RayMeshVertex& v : mesh.vertices)
			extent = std::max({extent, std::fabs(v.pos.x), std::fabs(v.pos.y), std::fabs(v.pos.z)});
		EXPECT_GE(extent, c.min_extent * (1 - 1e-6f));
		EXPECT_LE(extent, c.max_extent * (1 + 1e-6f));
		if(!c.splits || c.fill == addQuadAndSphere)
		{
			EXPECT_NEAR(mesh.getBoundingRadius(), c.fill == addClosedSphere ? 1.0f : 10 * std::sqrt(2.0f), 1e-5f);
		}
	}
}

// Levels beyond what single precision resolves are refused, and so is a level that would make more
// triangles than the limit; the mesh stays as it was.
TEST(Subdivision, LevelCountAndTriangleCountAreBounded)
{
	RayMesh mesh("deep", false, RayMesh::MAX_NUM_SUBDIVISIONS + 1, 0.0, false, 0.0, false, false, false, false, 1e9);
	mesh.addMaterialUsed("m");
	addTri(mesh, Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0));
	DisplacingObject object;
	EXPECT_EQ(subdivideMesh(mesh, object), "Mesh 'deep' asks for 31 subdivision levels; at most 30 are allowed.");
	EXPECT_EQ(mesh.triangles.size(), 1u);
	EXPECT_FALSE(mesh.subdivided);

	// The octahedron's 8 triangles become 32, then 128: over a limit of 100 at the second level.
	const Fixture f = octahedron();
	qz::Vector<RayMeshTriangle, 16> tris_in, tris_out;
	for(const DUTriangle& t : f.tris)
	{
		RayMeshTriangle r;
		for(int c = 0; c < 3; ++c)
			r.vertex_indices[c] = t.vertex_indices[c], r.uv_indices[c] = 0;
		r.tri_mat_index_and_flag = 0;
		tris_in.push_back(r);
	}
	std::vector<RayMeshVertex> verts_in, verts_out;
	for(const DUVertex& v : f.verts)
		verts_in.push_back(RayMeshVertex(v.pos, v.normal));
	std::vector<Vec2<float>> uvs_out;
	ThreadContext context;
	RecordingPrintOutput out;
	DUOptions options = splitEverything();
	options.max_num_triangles = 100;
	for(const unsigned int levels : {1u, 2u})
	{
		options.max_num_subdivisions = levels;
		std::string error = "<no error>";
		try
		{
			DisplacementUtils::subdivideAndDisplace(out, context, object, true, tris_in, verts_in, {}, 0, options,
			                                        tris_out, verts_out, uvs_out);
		}
		catch(GeometryExcep& e)
		{
			error = e.what();
		}
		EXPECT_EQ(error, levels == 1 ? "<no error>"
		                             : "subdivision would make more than 100 triangles; lower max_num_subdivisions or "
		                               "raise the subdivision thresholds.");
	}
}

namespace
{

// The quad of two triangles as subdivideAndDisplace takes it.
struct QuadInput
{
	QuadInput()
	{
		const Vec3<float> p[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
		for(const Vec3<float>& v : p)
			verts.push_back(RayMeshVertex(v, Vec3<float>(0, 0, 1)));
		const uint32_t corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
		for(const auto& c : corners)
		{
			RayMeshTriangle r;
			for(int k = 0; k < 3; ++k)
				r.vertex_indices[k] = c[k], r.uv_indices[k] = 0;
			r.tri_mat_index_and_flag = 0;
			tris.push_back(r);
		}
	}

	// The GeometryExcep message, "<no error>" or "<stopped>".
	std::string subdivide(const ObjectInterface& object, const DUOptions& options, ThreadContext& context,
	                      RecordingPrintOutput& out)
	{
		try
		{
			DisplacementUtils::subdivideAndDisplace(out, context, object, true, tris, verts, {}, 0, options, tris_out,
			                                        verts_out, uvs_out);
		}
		catch(GeometryExcep& e)
		{
			return e.what();
		}
		catch(StopRequested&)
		{
			return "<stopped>";
		}
		return "<no error>";
	}

	qz::Vector<RayMeshTriangle, 16> tris, tris_out;
	std::vector<RayMeshVertex> verts, verts_out;
	std::vector<Vec2<float>> uvs_out;
};

size_t levelsStarted(const RecordingPrintOutput& out)
{
	return (size_t)std::count_if(out.lines.begin(), out.lines.end(),
	                             [](const std::string& l)
	                             { return l.find("Doing subdivision level") != std::string::npos; });
}

} // namespace

// Settings that split every triangle at every level are refused before the first level when the count they
// make is over the limit; settings whose count depends on the mesh run their levels.
TEST(Subdivision, CountsSureToPassTheLimitAreRefusedBeforeSubdividing)
{
	const std::string refusal =
	    "subdivision would make more than 1000 triangles; lower max_num_subdivisions or raise the subdivision "
	    "thresholds.";
	DisplacingObject flat, displacing;
	displacing.displacement[0] = [](const Vec2<float>&) { return 0.0f; };
	struct Case
	{
		const char* name;
		double curvature_threshold, error_threshold;
		const DisplacingObject& object;
		std::string error;
		size_t levels_run;
	};
	const Case cases[] = {
	    {"curvature threshold 0", 0.0, 1e9, flat, refusal, 0},
	    {"error threshold 0, no displacement", 10.0, 0.0, flat, refusal, 0},
	    // A flat quad: nothing splits, every level runs.
	    {"thresholds above the quad's", 0.1, 0.1, flat, "<no error>", 30},
	    // Whether displacing triangles split depends on the displacement: the limit is met where it is reached.
	    {"error threshold 0, displacing", 10.0, 0.0, displacing, refusal, 5},
	};
	for(const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		QuadInput quad;
		DUOptions options;
		options.subdivide_curvature_threshold = c.curvature_threshold;
		options.displacement_error_threshold = c.error_threshold;
		options.max_num_subdivisions = 30;
		options.max_num_triangles = 1000;
		ThreadContext context;
		RecordingPrintOutput out;
		EXPECT_EQ(quad.subdivide(c.object, options, context, out), c.error);
		EXPECT_EQ(levelsStarted(out), c.levels_run);
	}
}

// A stop asked for while a level runs ends the level, not only the levels after it.
TEST(Subdivision, StopDuringALevelEndsIt)
{
	class StopAfterLevelStarts : public StopQuery
	{
	public:
		explicit StopAfterLevelStarts(const RecordingPrintOutput& out_)
		    : out(out_)
		{
		}
		bool stopRequested() const override { return levelsStarted(out) > 0; }
		const RecordingPrintOutput& out;
	};
	QuadInput quad;
	DUOptions options = splitEverything();
	options.max_num_subdivisions = 3;
	RecordingPrintOutput out;
	const StopAfterLevelStarts stop(out);
	ThreadContext context;
	context.stop_request = &stop;
	EXPECT_EQ(quad.subdivide(DisplacingObject(), options, context, out), "<stopped>");
	ASSERT_EQ(out.lines, std::vector<std::string>{"\tDoing subdivision level 0..."});
}
