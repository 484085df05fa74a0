#pragma once

// Structural checks of built trees, shared by the builder and cache tests.

#include "geometry/BVH.h"
#include "geometry/KDTree.h"

#include <gtest/gtest.h>

#include <vector>

namespace geomtest
{

// Pre-order layout, depth limits, leaf runs inside the leaf geometry, every triangle in some leaf.
inline void checkKDTreeInvariants(const qz::KDTree& tree)
{
	const std::vector<qz::KDTreeNode>& nodes = tree.nodes;
	ASSERT_GE(nodes.size(), 2u);
	EXPECT_EQ(nodes[0].a, 0u);
	EXPECT_EQ(nodes[0].b, 0u);
	std::vector<bool> tri_seen(tree.numTris(), false);
	// Walk in pre-order; the next node written after a subtree must be the right child.
	struct Frame
	{
		uint32_t node, depth;
	};
	std::vector<Frame> stack = {{1, 0}};
	uint32_t expected_next = 1;
	while(!stack.empty())
	{
		const Frame f = stack.back();
		stack.pop_back();
		if(f.node == 0)
			continue;
		ASSERT_EQ(f.node, expected_next);
		expected_next++;
		const qz::KDTreeNode& n = nodes[f.node];
		if(n.isLeaf())
		{
			ASSERT_LE(f.depth, 62u);
			ASSERT_LE((size_t)n.leafStart() + n.numLeafTris(), tree.leafgeom.size());
			for(uint32_t j = 0; j < n.numLeafTris(); ++j)
			{
				ASSERT_LT(tree.leafgeom[n.leafStart() + j], tree.numTris());
				tri_seen[tree.leafgeom[n.leafStart() + j]] = true;
			}
		}
		else
		{
			ASSERT_LE(f.depth, 61u);
			ASSERT_LT(n.splitAxis(), 3u);
			stack.push_back({n.rightChild(), f.depth + 1});
			stack.push_back({f.node + 1, f.depth + 1});
		}
	}
	EXPECT_EQ(expected_next, nodes.size());
	for(size_t i = 0; i < tri_seen.size(); ++i)
		ASSERT_TRUE(tri_seen[i]) << "triangle " << i << " is in no leaf";
}

inline void unionBox(float* lo, float* hi, const qz::BVH& bvh, unsigned int tri)
{
	for(unsigned int v = 0; v < 3; ++v)
	{
		const Vec3<float>& p = bvh.triVertPos(tri, v);
		const float c[3] = {p.x, p.y, p.z};
		for(int a = 0; a < 3; ++a)
		{
			lo[a] = std::min(lo[a], c[a]);
			hi[a] = std::max(hi[a], c[a]);
		}
	}
}

// Collects the triangles below child side of node and checks that the stored bounds are their exact union.
inline void checkBVHChild(const qz::BVH& bvh, uint32_t node, int side, int depth, std::vector<int>& tri_count)
{
	const qz::BVHNode& n = bvh.nodes[node];
	alignas(16) float x[4], y[4], z[4];
	_mm_store_ps(x, n.x);
	_mm_store_ps(y, n.y);
	_mm_store_ps(z, n.z);
	float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
	std::vector<unsigned int> tris;
	const bool leaf = (n.flags >> side) & 1;
	const uint32_t field = side ? n.right : n.left;
	if(leaf)
	{
		const unsigned int groups = side ? n.right_num_groups : n.left_num_groups;
		ASSERT_GE(groups, 1u);
		std::vector<bool> in_leaf(bvh.numTris(), false);
		for(unsigned int k = 0; k < 4 * groups; ++k)
		{
			const uint32_t tri = bvh.leafgeom[field + k];
			ASSERT_LT(tri, bvh.numTris());
			if(!in_leaf[tri])
				tri_count[tri]++;
			in_leaf[tri] = true;
			unionBox(lo, hi, bvh, tri);
		}
	}
	else
	{
		ASSERT_LE(depth, 62);
		ASSERT_GT(field, node);
		std::vector<int> before = tri_count;
		checkBVHChild(bvh, field, 0, depth + 1, tri_count);
		checkBVHChild(bvh, field, 1, depth + 1, tri_count);
		for(size_t t = 0; t < tri_count.size(); ++t)
			if(tri_count[t] != before[t])
				unionBox(lo, hi, bvh, (unsigned int)t);
	}
	EXPECT_EQ(x[2 * side], lo[0]);
	EXPECT_EQ(x[2 * side + 1], hi[0]);
	EXPECT_EQ(y[2 * side], lo[1]);
	EXPECT_EQ(y[2 * side + 1], hi[1]);
	EXPECT_EQ(z[2 * side], lo[2]);
	EXPECT_EQ(z[2 * side + 1], hi[2]);
}

// Every triangle in exactly one leaf, exact child bounds, depth limit, an empty right entry child.
inline void checkBVHInvariants(const qz::BVH& bvh)
{
	ASSERT_GE(bvh.nodes.size(), 1u);
	EXPECT_EQ(bvh.nodes[0].flags & 2u, 2u);
	EXPECT_EQ(bvh.nodes[0].right_num_groups, 0u);
	std::vector<int> tri_count(bvh.numTris(), 0);
	checkBVHChild(bvh, 0, 0, 0, tri_count);
	for(size_t t = 0; t < tri_count.size(); ++t)
		ASSERT_EQ(tri_count[t], 1) << "triangle " << t;
}

} // namespace geomtest
