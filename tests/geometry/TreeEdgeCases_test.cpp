// Rays that lie in the plane of a box face, and rays through the edges that triangles of a closed mesh share:
// both trees must hit what brute force hits, for +0 and -0 direction components and every way of forming the
// reciprocal, and no ray from inside a closed mesh may escape.
#include "GeometryTestUtils.h"
#include "TreeHolder.h"

#include "geometry/BVH.h"
#include "geometry/KDTree.h"
#include "geometry/ThreadContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace geomtest;

namespace
{

// Reciprocal of a direction component as various callers form it.
float recipPlain(float d)
{
	return 1.0f / d;
}
float recipCapped(float d)
{
	return std::fabs(d) < 1e-26f ? std::copysign(1e26f, d) : 1.0f / d;
}

Ray straightDown(float x, float y, float zero_sign, float (*recip)(float))
{
	Ray r = makeRay(Vec3<float>(x, y, 2.0f), Vec3<float>(0, 0, -1));
	const float z0 = std::copysign(0.0f, zero_sign);
	r.unit_dir = Vec4f(z0, z0, -1.0f, 0.0f);
	r.recip_unit_dir = Vec4f(recip(z0), recip(z0), -1.0f, 0.0f);
	return r;
}

// Closest hit of brute force with the tree's own triangle test; -1 for none.
double bruteClosest(const std::vector<qz::MollerTrumboreTri>& tris, const Ray& ray, bool double_precision)
{
	std::vector<double> ts;
	bruteForceHits(tris, ray, double_precision, ts);
	double best = -1;
	for(double t : ts)
		if(best < 0 || t < best)
			best = t;
	return best;
}

template <class TreeType>
int countFacePlaneMisses(RayMesh& mesh, int n, bool double_precision)
{
	auto tree = buildTree<TreeType>(mesh);
	const std::vector<qz::MollerTrumboreTri> tris = intersectTrisOf(mesh);
	ThreadContext context;
	int misses = 0, rays = 0;
	for(float (*recip)(float) : {recipPlain, recipCapped})
		for(float zero_sign : {1.0f, -1.0f})
			for(int i = 0; i <= n; ++i)
				for(int j = 0; j <= n; ++j)
				{
					// On the grid lines, where the tree's boxes have their faces, and on the mesh box's faces.
					const Ray ray = straightDown((float)i / n, (float)j / n, zero_sign, recip);
					const double expected = bruteClosest(tris, ray, double_precision);
					HitInfo hit;
					const double t = tree->traceRay(ray, 10.0, context, nullptr, 0xFFFFFFFFu, hit);
					const bool occluded = tree->doesFiniteRayHit(ray, 10.0f, context, nullptr, 0xFFFFFFFFu);
					std::vector<DistanceHitInfo> hits;
					tree->getAllHits(ray, context, nullptr, hits);
					rays++;
					if((t < 0) != (expected < 0) || occluded != (expected >= 0) || hits.empty() != (expected < 0))
						misses++;
					else if(expected >= 0)
					{
						EXPECT_NEAR(t, expected, 1e-6);
					}
				}
	EXPECT_EQ(rays, 4 * (n + 1) * (n + 1));
	return misses;
}

} // namespace

TEST(FacePlaneRays, StraightDownRaysOnBoxFacesHitTheTerrain)
{
	auto mesh = makeTerrain(40);
	EXPECT_EQ(countFacePlaneMisses<qz::KDTree>(*mesh, 40, true), 0);
	EXPECT_EQ(countFacePlaneMisses<qz::BVH>(*mesh, 40, false), 0);
}

namespace
{

// A closed, subdivided cube of side 2 around the origin, turned by the rotation whose rows are r.
std::unique_ptr<RayMesh> makeClosedCube(int n, const float r[3][3])
{
	auto mesh = makeEmptyMesh("cube");
	const unsigned int uv[3] = {0, 0, 0};
	for(int axis = 0; axis < 3; ++axis)
		for(int side = -1; side <= 1; side += 2)
		{
			const unsigned int base = (unsigned int)mesh->vertices.size();
			for(int i = 0; i <= n; ++i)
				for(int j = 0; j <= n; ++j)
				{
					float p[3];
					p[axis] = (float)side;
					p[(axis + 1) % 3] = -1.0f + 2.0f * i / n;
					p[(axis + 2) % 3] = -1.0f + 2.0f * j / n;
					mesh->addVertex(Vec3<float>(r[0][0] * p[0] + r[0][1] * p[1] + r[0][2] * p[2],
					                            r[1][0] * p[0] + r[1][1] * p[1] + r[1][2] * p[2],
					                            r[2][0] * p[0] + r[2][1] * p[1] + r[2][2] * p[2]));
				}
			for(int i = 0; i < n; ++i)
				for(int j = 0; j < n; ++j)
				{
					const unsigned int a = base + i * (n + 1) + j, b = a + 1, c = a + n + 1, d = c + 1;
					const unsigned int t0[3] = {a, c, b}, t1[3] = {b, c, d};
					mesh->addTriangle(t0, uv, 0);
					mesh->addTriangle(t1, uv, 0);
				}
		}
	// The faces' shared border vertices are duplicated; the surface is still closed (coincident edges).
	return mesh;
}

// Rays from random points inside, aimed exactly at points on triangle edges and at vertices.
std::vector<Ray> edgeRays(const RayMesh& mesh, const Vec3<float>& lo, const Vec3<float>& hi, int n, unsigned seed)
{
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> unit(0.0f, 1.0f);
	std::vector<Ray> rays;
	for(int k = 0; k < n; ++k)
	{
		const Vec3<float> o(lo.x + (hi.x - lo.x) * unit(rng), lo.y + (hi.y - lo.y) * unit(rng),
		                    lo.z + (hi.z - lo.z) * unit(rng));
		const RayMeshTriangle& t = mesh.triangles[(size_t)(unit(rng) * (mesh.triangles.size() - 1))];
		const int e = k % 3;
		const Vec3<float>& a = mesh.vertices[t.vertex_indices[e]].pos;
		const Vec3<float>& b = mesh.vertices[t.vertex_indices[(e + 1) % 3]].pos;
		const float s = (k % 7 == 0) ? 0.0f : unit(rng);
		rays.push_back(makeRay(o, a + (b - a) * s - o));
	}
	return rays;
}

template <class TreeType>
int countEscapes(RayMesh& mesh, const std::vector<Ray>& rays)
{
	auto tree = buildTree<TreeType>(mesh);
	ThreadContext context;
	int escapes = 0;
	for(const Ray& r : rays)
	{
		HitInfo hit;
		if(tree->traceRay(r, 1e30, context, nullptr, 0xFFFFFFFFu, hit) < 0)
			escapes++;
	}
	return escapes;
}

} // namespace

TEST(SharedEdgeRays, NoRayFromInsideAClosedMeshEscapes)
{
	struct Case
	{
		const char* name;
		std::unique_ptr<RayMesh> mesh;
		Vec3<float> lo, hi;
	};
	const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
	// A rotation by 0.5 rad about (1, 1, 1) / sqrt(3): no edge is axis-aligned.
	const float c = std::cos(0.5f), s = std::sin(0.5f), k = (1 - c) / 3, q = s / std::sqrt(3.0f);
	const float turned[3][3] = {{c + k, k - q, k + q}, {k + q, c + k, k - q}, {k - q, k + q, c + k}};
	Case cases[] = {
	    {"cube", makeClosedCube(7, identity), Vec3<float>(-0.9f, -0.9f, -0.9f), Vec3<float>(0.9f, 0.9f, 0.9f)},
	    {"turned cube", makeClosedCube(9, turned), Vec3<float>(-0.5f, -0.5f, -0.5f), Vec3<float>(0.5f, 0.5f, 0.5f)}};
	for(Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::vector<Ray> rays = edgeRays(*c.mesh, c.lo, c.hi, 100000, 11);
		EXPECT_EQ(countEscapes<qz::BVH>(*c.mesh, rays), 0);
		EXPECT_EQ(countEscapes<qz::KDTree>(*c.mesh, rays), 0);
	}
}
