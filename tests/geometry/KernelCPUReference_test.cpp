// The CPU reference of the two-level GPU kernel against an exhaustive loop over every triangle of every
// object in world space, on a small scene of three instances (two of them scaled and rotated).
#include "geometry/KernelCPUReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{

using K = KernelCPUReference;
using V3 = std::array<double, 3>;
using Tri = std::array<V3, 3>;

struct Instance
{
	int mesh;
	double scale, angle; // object to world: translate(offset) * rotate_z(angle) * scale
	V3 offset;

	V3 toWorld(const V3& p) const
	{
		const double c = std::cos(angle), s = std::sin(angle);
		const V3 q = {p[0] * scale, p[1] * scale, p[2] * scale};
		return {c * q[0] - s * q[1] + offset[0], s * q[0] + c * q[1] + offset[1], q[2] + offset[2]};
	}

	// Column-major world-to-object matrix: scale(1 / scale) * rotate_z(-angle) * translate(-offset).
	void worldToObject(float m[16]) const
	{
		const double c = std::cos(angle), s = std::sin(angle), k = 1.0 / scale;
		const double r[3][3] = {{c * k, s * k, 0}, {-s * k, c * k, 0}, {0, 0, k}};
		std::fill(m, m + 16, 0.0f);
		for(int row = 0; row < 3; ++row)
		{
			for(int col = 0; col < 3; ++col)
				m[4 * col + row] = (float)r[row][col];
			m[12 + row] = (float)-(r[row][0] * offset[0] + r[row][1] * offset[1] + r[row][2] * offset[2]);
		}
		m[15] = 1.0f;
	}
};

struct Item
{
	float box[6];
	int index;
};

void setBox(float out[6], const std::vector<Item>& items, size_t first, size_t end)
{
	for(int a = 0; a < 3; ++a)
	{
		out[a] = 1e30f;
		out[a + 3] = -1e30f;
	}
	for(size_t i = first; i < end; ++i)
		for(int a = 0; a < 3; ++a)
		{
			out[a] = std::min(out[a], items[i].box[a]);
			out[a + 3] = std::max(out[a + 3], items[i].box[a + 3]);
		}
}

// A median-split BVH over items[first, end), appended to nodes; leaves name [base + first, base + end).
// Reorders items to the leaf order; returns the node index.
int buildBVH(std::vector<Item>& items, size_t first, size_t end, int base, std::vector<K::BVHNode>& nodes)
{
	const int index = (int)nodes.size();
	nodes.push_back(K::BVHNode{});
	if(end - first <= 2)
	{
		nodes[index].leaf = 1;
		nodes[index].left = base + (int)first;
		nodes[index].right = base + (int)end;
		return index;
	}
	float box[6];
	setBox(box, items, first, end);
	int axis = 0;
	for(int a = 1; a < 3; ++a)
		if(box[a + 3] - box[a] > box[axis + 3] - box[axis])
			axis = a;
	std::sort(items.begin() + (long)first, items.begin() + (long)end,
	          [axis](const Item& x, const Item& y)
	          { return x.box[axis] + x.box[axis + 3] < y.box[axis] + y.box[axis + 3]; });
	const size_t mid = (first + end) / 2;
	const int left = buildBVH(items, first, mid, base, nodes);
	const int right = buildBVH(items, mid, end, base, nodes);
	nodes[index].left = left;
	nodes[index].right = right;
	setBox(nodes[index].left_box, items, first, mid);
	setBox(nodes[index].right_box, items, mid, end);
	return index;
}

Item boxOf(const std::vector<V3>& points, int index)
{
	Item item{{1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f}, index};
	for(const V3& p : points)
		for(int a = 0; a < 3; ++a)
		{
			// Widened by a float ulp or so: the boxes must hold the points as the kernel computes them.
			item.box[a] = std::min(item.box[a], (float)p[a] - 1e-5f);
			item.box[a + 3] = std::max(item.box[a + 3], (float)p[a] + 1e-5f);
		}
	return item;
}

struct Hit
{
	int object = -1, triangle = -1;
	double dist = -1, u = 0, v = 0;
};

// Closest two-sided hit with t >= 0 and barycentric bounds widened by tol.
bool intersect(const V3& o, const V3& d, const Tri& tri, double tol, double& t, double& u, double& v)
{
	const V3 e1 = {tri[1][0] - tri[0][0], tri[1][1] - tri[0][1], tri[1][2] - tri[0][2]};
	const V3 e2 = {tri[2][0] - tri[0][0], tri[2][1] - tri[0][1], tri[2][2] - tri[0][2]};
	const V3 p = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
	const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
	if(det == 0)
		return false;
	const V3 s = {o[0] - tri[0][0], o[1] - tri[0][1], o[2] - tri[0][2]};
	const V3 q = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
	u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
	v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
	t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
	return u >= -tol && v >= -tol && u + v <= 1 + tol && t >= -tol;
}

class KernelCPUReferenceTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		std::mt19937 rng(7);
		std::uniform_real_distribution<double> unit(0.0, 1.0);
		// Mesh 0: scattered triangles in the unit cube; mesh 1: the unit square in z = 0 as two triangles.
		meshes.resize(2);
		for(int i = 0; i < 40; ++i)
		{
			Tri t;
			const V3 c = {unit(rng), unit(rng), unit(rng)};
			for(V3& p : t)
				p = {c[0] + 0.6 * (unit(rng) - 0.5), c[1] + 0.6 * (unit(rng) - 0.5), c[2] + 0.6 * (unit(rng) - 0.5)};
			meshes[0].push_back(t);
		}
		meshes[1] = {Tri{V3{0, 0, 0}, V3{1, 0, 0}, V3{1, 1, 0}}, Tri{V3{0, 0, 0}, V3{1, 1, 0}, V3{0, 1, 0}}};

		// Instances that overlap seen from most directions, so that hits in a scaled object must be found
		// after farther ones in another.
		const std::vector<Instance> given = {
		    {0, 1.0, 0.0, {0, 0, 0}}, {0, 0.5, 0.7, {0.8, 0.2, 0.3}}, {1, 1.2, 0.3, {-0.6, -0.4, 1.1}}};

		// Object BVHs, one per instance, in one node and one triangle array.
		std::vector<Item> top_items;
		std::vector<int> roots;
		for(size_t i = 0; i < given.size(); ++i)
		{
			const std::vector<Tri>& mesh = meshes[given[i].mesh];
			std::vector<Item> items;
			std::vector<V3> world_points;
			for(size_t k = 0; k < mesh.size(); ++k)
			{
				items.push_back(boxOf({mesh[k][0], mesh[k][1], mesh[k][2]}, (int)k));
				for(const V3& p : mesh[k])
					world_points.push_back(given[i].toWorld(p));
			}
			const int base = (int)triangles.size();
			roots.push_back(buildBVH(items, 0, items.size(), base, object_nodes));
			for(const Item& item : items)
			{
				const Tri& t = mesh[item.index];
				K::Triangle rec{};
				for(int a = 0; a < 3; ++a)
				{
					rec.v0[a] = (float)t[0][a];
					rec.edge1[a] = (float)(t[1][a] - t[0][a]);
					rec.edge2[a] = (float)(t[2][a] - t[0][a]);
				}
				rec.triangle_index = item.index;
				triangles.push_back(rec);
			}
			top_items.push_back(boxOf(world_points, (int)i));
			world_boxes.push_back(top_items.back());
		}
		// A root with one leaf of two objects and one leaf of one.
		buildBVH(top_items, 0, top_items.size(), 0, top_nodes);
		ASSERT_FALSE(top_nodes[0].leaf);
		for(const Item& item : top_items)
		{
			K::Object obj{};
			given[item.index].worldToObject(obj.world_to_object);
			obj.root_node = roots[item.index];
			objects.push_back(obj);
			instances.push_back(given[item.index]);
		}
	}

	// The closest hit over every triangle of every object, in world space; object indices as in the object array.
	Hit exhaustiveHit(const V3& o, const V3& d, double tol) const
	{
		Hit best;
		for(size_t i = 0; i < instances.size(); ++i)
		{
			const std::vector<Tri>& mesh = meshes[instances[i].mesh];
			for(size_t k = 0; k < mesh.size(); ++k)
			{
				const Tri w = {instances[i].toWorld(mesh[k][0]), instances[i].toWorld(mesh[k][1]),
				               instances[i].toWorld(mesh[k][2])};
				double t, u, v;
				if(intersect(o, d, w, tol, t, u, v) && (best.object < 0 || t < best.dist))
					best = Hit{(int)i, (int)k, t, u, v};
			}
		}
		return best;
	}

	std::vector<std::vector<Tri>> meshes;
	std::vector<Instance> instances; // in object array order
	std::vector<K::Object> objects;
	std::vector<K::BVHNode> top_nodes, object_nodes;
	std::vector<K::Triangle> triangles;
	std::vector<Item> world_boxes; // world box of each instance, in the order given
};

TEST_F(KernelCPUReferenceTest, MatchesExhaustiveLoopOnTwoLevelScene)
{
	std::mt19937 rng(11);
	std::uniform_real_distribution<double> unit(0.0, 1.0);
	std::vector<K::Ray> rays;
	std::vector<V3> origins, dirs;
	const auto addRay = [&](const V3& o, const V3& to)
	{
		V3 d = {to[0] - o[0], to[1] - o[1], to[2] - o[2]};
		const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
		for(double& c : d)
			c /= len;
		origins.push_back(o);
		dirs.push_back(d);
		rays.push_back(K::Ray{{(float)o[0], (float)o[1], (float)o[2], 0}, {(float)d[0], (float)d[1], (float)d[2], 0}});
	};
	for(int i = 0; i < 3000; ++i)
	{
		// From a sphere of radius 8 towards a point of one instance's box widened by a quarter, so some rays
		// miss; every tenth ray starts inside the scene.
		const double z = 2 * unit(rng) - 1, phi = 6.2831853 * unit(rng), r = std::sqrt(1 - z * z);
		const V3 from = i % 10 == 0 ? V3{2 * unit(rng) - 0.5, 2 * unit(rng) - 0.5, 2 * unit(rng) - 0.5}
		                            : V3{8 * r * std::cos(phi), 8 * r * std::sin(phi), 8 * z};
		const float* box = world_boxes[i % world_boxes.size()].box;
		V3 to;
		for(int a = 0; a < 3; ++a)
			to[a] = box[a] - 0.25 + (box[a + 3] - box[a] + 0.5) * unit(rng);
		addRay(from, to);
	}
	addRay({0, 0, 20}, {0, 0, 30}); // pointing away from everything

	const int num_rays = (int)rays.size();
	std::vector<K::Result> results(rays.size());
	for(int i = 0; i < num_rays; ++i)
		K::RayTracingKernel(objects.data(), top_nodes.data(), object_nodes.data(), triangles.data(), rays.data(),
		                    results.data(), num_rays, i);

	int compared_hits = 0;
	std::vector<int> hits_per_object(objects.size(), 0);
	for(int i = 0; i < num_rays; ++i)
	{
		// Rays through an edge or grazing two surfaces at one distance may go either way: skip those.
		const Hit narrow = exhaustiveHit(origins[i], dirs[i], -1e-4), wide = exhaustiveHit(origins[i], dirs[i], 1e-4);
		if(narrow.object != wide.object || narrow.triangle != wide.triangle)
			continue;
		const K::Result& res = results[i];
		if(wide.object < 0)
		{
			EXPECT_EQ(res.dist, -1.0f) << "ray " << i;
			EXPECT_EQ(res.object_index, -1) << "ray " << i;
			EXPECT_EQ(res.triangle_index, -1) << "ray " << i;
			continue;
		}
		const Hit expected = exhaustiveHit(origins[i], dirs[i], 0.0);
		ASSERT_EQ(res.object_index, expected.object) << "ray " << i;
		ASSERT_EQ(res.triangle_index, expected.triangle) << "ray " << i;
		EXPECT_NEAR(res.dist, expected.dist, 1e-4 * std::max(1.0, expected.dist)) << "ray " << i;
		EXPECT_NEAR(res.u, expected.u, 1e-3) << "ray " << i;
		EXPECT_NEAR(res.v, expected.v, 1e-3) << "ray " << i;
		++compared_hits;
		++hits_per_object[expected.object];
	}
	// The comparison covers hits on every object and misses (the last ray).
	EXPECT_GT(compared_hits, num_rays / 4);
	for(size_t i = 0; i < objects.size(); ++i)
		EXPECT_GT(hits_per_object[i], 20) << "object " << i;
	EXPECT_EQ(results.back().dist, -1.0f);
	EXPECT_EQ(results.back().object_index, -1);
}

TEST_F(KernelCPUReferenceTest, RayIndexBeyondNumRaysDoesNothing)
{
	const std::vector<K::Ray> rays(3, K::Ray{{0, -5, 0.5f, 0}, {0, 1, 0, 0}});
	std::vector<K::Result> results(4);
	std::memset(results.data(), 0x5a, results.size() * sizeof(K::Result));
	const std::vector<K::Result> before = results;
	for(const int index : {2, 3})
		K::RayTracingKernel(objects.data(), top_nodes.data(), object_nodes.data(), triangles.data(), rays.data(),
		                    results.data(), 2, index);
	EXPECT_EQ(std::memcmp(results.data(), before.data(), results.size() * sizeof(K::Result)), 0);

	// Index 1 of 2 is traced, and only its result changes.
	K::RayTracingKernel(objects.data(), top_nodes.data(), object_nodes.data(), triangles.data(), rays.data(),
	                    results.data(), 2, 1);
	EXPECT_EQ(std::memcmp(&results[0], &before[0], sizeof(K::Result)), 0);
	EXPECT_NE(std::memcmp(&results[1], &before[1], sizeof(K::Result)), 0);
}

} // namespace
