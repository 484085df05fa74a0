#pragma once

// Shared fixtures of the geometry tests: procedural meshes, random rays, a recording print output, an
// Object fake with transparent triangles, and brute-force references for the tree queries.

#include "geometry/DistanceHitInfo.h"
#include "geometry/MollerTrumboreTri.h"
#include "geometry/ObjectInterface.h"
#include "geometry/Ray.h"
#include "geometry/RayMesh.h"
#include "utils/PrintOutput.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace geomtest
{

class RecordingPrintOutput : public PrintOutput
{
public:
	void print(const std::string& text) override { lines.push_back(text); }
	void printStr(const std::string& text) override { lines.push_back(text); }
	std::vector<std::string> lines;
};

// Treats every triangle whose index is a multiple of 3 as transparent.
class TransparentThirdsObject : public ObjectInterface
{
public:
	static bool opaque(unsigned int tri) { return tri % 3 != 0; }
	bool isNonNullAtHit(ThreadContext&, const Ray&, double, unsigned int element, float, float) const override
	{
		return opaque(element);
	}
};

inline std::unique_ptr<RayMesh> makeEmptyMesh(const std::string& name = "mesh")
{
	auto mesh = std::make_unique<RayMesh>(name, false, 0, 0.0, false, 0.0, false, false, false, false, 0.0);
	mesh->addMaterialUsed("default");
	return mesh;
}

inline void addTri(RayMesh& mesh, const Vec3<float>& a, const Vec3<float>& b, const Vec3<float>& c)
{
	const unsigned int base = (unsigned int)mesh.vertices.size();
	mesh.addVertex(a);
	mesh.addVertex(b);
	mesh.addVertex(c);
	const unsigned int idx[3] = {base, base + 1, base + 2};
	const unsigned int uv[3] = {0, 0, 0};
	mesh.addTriangle(idx, uv, 0);
}

// Tessellated unit sphere (latitude-longitude grid; the degenerate pole triangles are dropped).
// A named procedural mesh, for parametrised tests.
struct MeshCase
{
	const char* name;
	std::function<std::unique_ptr<RayMesh>()> make;
};

inline void PrintTo(const MeshCase& c, std::ostream* os)
{
	*os << c.name;
}

inline std::unique_ptr<RayMesh> makeSphere(int n_lat, int n_lon)
{
	auto mesh = makeEmptyMesh("sphere");
	for(int i = 0; i <= n_lat; ++i)
		for(int j = 0; j < n_lon; ++j)
		{
			const float theta = (float)M_PI * i / n_lat;
			const float phi = 2.0f * (float)M_PI * j / n_lon;
			mesh->addVertex(
			    Vec3<float>(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)));
		}
	const unsigned int uv[3] = {0, 0, 0};
	for(int i = 0; i < n_lat; ++i)
		for(int j = 0; j < n_lon; ++j)
		{
			const unsigned int a = i * n_lon + j, b = i * n_lon + (j + 1) % n_lon;
			const unsigned int c = (i + 1) * n_lon + j, d = (i + 1) * n_lon + (j + 1) % n_lon;
			const unsigned int t0[3] = {a, c, b};
			const unsigned int t1[3] = {b, c, d};
			mesh->addTriangle(t0, uv, 0);
			mesh->addTriangle(t1, uv, 0);
		}
	return mesh;
}

// n random triangles: centres uniform in [lo, hi]^3, corners within h of the centre per axis.
inline void addRandomTris(RayMesh& mesh, int n, unsigned int seed, float lo, float hi, float h)
{
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> pos(lo, hi), off(-h, h);
	for(int i = 0; i < n; ++i)
	{
		const Vec3<float> c(pos(rng), pos(rng), pos(rng));
		addTri(mesh, Vec3<float>(c.x + off(rng), c.y + off(rng), c.z + off(rng)),
		       Vec3<float>(c.x + off(rng), c.y + off(rng), c.z + off(rng)),
		       Vec3<float>(c.x + off(rng), c.y + off(rng), c.z + off(rng)));
	}
}

// Overlapping random triangles in the unit cube.
inline std::unique_ptr<RayMesh> makeSoup(int n, unsigned int seed)
{
	auto mesh = makeEmptyMesh("soup");
	addRandomTris(*mesh, n, seed, 0.0f, 1.0f, 0.1f);
	return mesh;
}

// Height field over [0, 1]^2 with shared vertices.
inline std::unique_ptr<RayMesh> makeTerrain(int n)
{
	auto mesh = makeEmptyMesh("terrain");
	for(int i = 0; i <= n; ++i)
		for(int j = 0; j <= n; ++j)
		{
			const float x = (float)i / n, y = (float)j / n;
			mesh->addVertex(
			    Vec3<float>(x, y, 0.1f * std::sin(9.0f * x) * std::cos(7.0f * y) + 0.03f * std::sin(41.0f * x * y)));
		}
	const unsigned int uv[3] = {0, 0, 0};
	for(int i = 0; i < n; ++i)
		for(int j = 0; j < n; ++j)
		{
			const unsigned int a = i * (n + 1) + j, b = a + 1, c = a + n + 1, d = c + 1;
			const unsigned int t0[3] = {a, c, b};
			const unsigned int t1[3] = {b, c, d};
			mesh->addTriangle(t0, uv, 0);
			mesh->addTriangle(t1, uv, 0);
		}
	return mesh;
}

// A dense cluster of small triangles in a corner of a box made large by a few huge triangles.
inline std::unique_ptr<RayMesh> makeCluster(int n, unsigned int seed)
{
	auto mesh = makeEmptyMesh("cluster");
	addRandomTris(*mesh, n, seed, 0.0f, 0.2f, 0.01f);
	addTri(*mesh, Vec3<float>(-10, -10, -1), Vec3<float>(10, -10, -1), Vec3<float>(0, 10, -1));
	addTri(*mesh, Vec3<float>(-10, 5, -10), Vec3<float>(10, 5, -10), Vec3<float>(0, 5, 10));
	addTri(*mesh, Vec3<float>(8, -10, -10), Vec3<float>(8, 10, -10), Vec3<float>(8, 0, 10));
	return mesh;
}

inline Ray makeRay(const Vec3<float>& o, const Vec3<float>& d_in, float min_t = 0.0f)
{
	const float len = std::sqrt(d_in.x * d_in.x + d_in.y * d_in.y + d_in.z * d_in.z);
	const Vec3<float> d(d_in.x / len, d_in.y / len, d_in.z / len);
	Ray ray;
	ray.min_t = min_t;
	ray.start_pos = Vec4f(o.x, o.y, o.z, 1.0f);
	ray.unit_dir = Vec4f(d.x, d.y, d.z, 0.0f);
	ray.recip_unit_dir = Vec4f(1.0f / d.x, 1.0f / d.y, 1.0f / d.z, 0.0f);
	return ray;
}

// Rays from random points around the mesh box: half aimed at random points of random triangles, half
// in random directions.
inline std::vector<Ray> makeRays(const RayMesh& mesh, int n, unsigned int seed)
{
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> unit(0.0f, 1.0f), sym(-1.0f, 1.0f);
	Vec3<float> lo = mesh.vertices[0].pos, hi = lo;
	for(const RayMeshVertex& v : mesh.vertices)
	{
		lo = Vec3<float>(std::min(lo.x, v.pos.x), std::min(lo.y, v.pos.y), std::min(lo.z, v.pos.z));
		hi = Vec3<float>(std::max(hi.x, v.pos.x), std::max(hi.y, v.pos.y), std::max(hi.z, v.pos.z));
	}
	const Vec3<float> ext = hi - lo;
	std::vector<Ray> rays;
	for(int i = 0; i < n; ++i)
	{
		const Vec3<float> o(lo.x + ext.x * (1.4f * unit(rng) - 0.2f), lo.y + ext.y * (1.4f * unit(rng) - 0.2f),
		                    lo.z + ext.z * (1.4f * unit(rng) - 0.2f));
		Vec3<float> d;
		if(i % 2 == 0)
		{
			const RayMeshTriangle& t =
			    mesh.triangles[std::min((size_t)(unit(rng) * mesh.triangles.size()), mesh.triangles.size() - 1)];
			float a = unit(rng), b = unit(rng);
			if(a + b > 1)
			{
				a = 1 - a;
				b = 1 - b;
			}
			const Vec3<float>& p0 = mesh.vertices[t.vertex_indices[0]].pos;
			const Vec3<float>& p1 = mesh.vertices[t.vertex_indices[1]].pos;
			const Vec3<float>& p2 = mesh.vertices[t.vertex_indices[2]].pos;
			const Vec3<float> target = p0 + (p1 - p0) * a + (p2 - p0) * b;
			d = target - o;
		}
		else
			d = Vec3<float>(sym(rng), sym(rng), sym(rng));
		if(d.x == 0 || d.y == 0 || d.z == 0)
			d = Vec3<float>(0.3f, 0.5f, 0.7f);
		rays.push_back(makeRay(o, d, i % 5 == 0 ? 0.05f * unit(rng) : 0.0f));
	}
	return rays;
}

// Every triangle hit by the ray at t >= min_t, in index order, with the kd-tree's double-precision test
// (double_precision) or the BVH's four-wide single-precision test.
// Whether the point at distance t along the ray lies in the box of the triangle (v0, edge1, edge2), up to
// a small tolerance. The single-precision test can report hits far outside a sliver triangle (its
// determinant is mostly rounding); a tree may or may not see those, depending on its boxes.
inline bool nearTriangleBox(const float* tri, const double* o, const double* d, double t)
{
	double scale = 1.0 + std::fabs(t);
	for(int a = 0; a < 3; ++a)
		scale = std::max(scale, 1.0 + std::fabs((double)tri[a]));
	const double tol = 1e-4 * scale;
	for(int a = 0; a < 3; ++a)
	{
		const double v0 = tri[a], v1 = v0 + tri[3 + a], v2 = v0 + tri[6 + a];
		const double p = o[a] + t * d[a];
		if(p < std::min(v0, std::min(v1, v2)) - tol || p > std::max(v0, std::max(v1, v2)) + tol)
			return false;
	}
	return true;
}

inline std::vector<DistanceHitInfo> bruteForceHits(const std::vector<qz::MollerTrumboreTri>& tris, const Ray& ray,
                                                   bool double_precision, std::vector<double>& exact_t)
{
	std::vector<DistanceHitInfo> hits;
	exact_t.clear();
	const double o[3] = {ray.start_pos.x, ray.start_pos.y, ray.start_pos.z};
	const double d[3] = {ray.unit_dir.x, ray.unit_dir.y, ray.unit_dir.z};
	for(unsigned int i = 0; i < tris.size(); ++i)
	{
		if(double_precision)
		{
			double t;
			float u, v;
			if(tris[i].intersect(o, d, ray.min_t, 1.7976931348623157e308, t, u, v))
			{
				hits.push_back(DistanceHitInfo(i, Vec2<float>(u, v), (float)t));
				exact_t.push_back(t);
			}
		}
		else
		{
			qz::UnionVec4 u, v, t, hit;
			const float* p = tris[i].data;
			qz::MollerTrumboreTri::intersectTris(&ray, ray.min_t, p, p, p, p, &u, &v, &t, &hit);
			if(hit.i[0] != 0 && t.f[0] < 3.4028235e38f)
			{
				hits.push_back(DistanceHitInfo(i, Vec2<float>(u.f[0], v.f[0]), t.f[0]));
				exact_t.push_back(t.f[0]);
			}
		}
	}
	return hits;
}

inline std::vector<qz::MollerTrumboreTri> intersectTrisOf(const RayMesh& mesh)
{
	std::vector<qz::MollerTrumboreTri> tris(mesh.triangles.size());
	for(unsigned int i = 0; i < mesh.triangles.size(); ++i)
	{
		const RayMeshTriangle& t = mesh.triangles[i];
		tris[i].set(mesh.vertices[t.vertex_indices[0]].pos, mesh.vertices[t.vertex_indices[1]].pos,
		            mesh.vertices[t.vertex_indices[2]].pos);
	}
	return tris;
}

} // namespace geomtest
