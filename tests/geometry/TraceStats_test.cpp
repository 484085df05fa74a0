// The kd-tree's trace counters: kept by every query in builds with trace statistics, never touched otherwise.
#include "GeometryTestUtils.h"
#include "TreeHolder.h"

#include "geometry/KDTree.h"
#include "geometry/ThreadContext.h"

#include <gtest/gtest.h>

#include <thread>

using namespace geomtest;

TEST(KDTreeTraceStats, ConcurrentQueriesAreCountedOnlyWhenCompiledIn)
{
	auto mesh = makeTerrain(20);
	auto tree = buildTree<qz::KDTree>(*mesh);
	const std::vector<Ray> rays = makeRays(*mesh, 400, 3);
	const Ray miss = makeRay(Vec3<float>(5, 5, 5), Vec3<float>(1, 1, 1));

	// Two threads, so that counting builds also show the counters are safe under concurrent queries.
	auto run = [&]
	{
		ThreadContext context;
		std::vector<DistanceHitInfo> hits;
		for(const Ray& r : rays)
		{
			HitInfo hit;
			tree->traceRay(r, 1e30, context, nullptr, 0xFFFFFFFFu, hit);
			tree->doesFiniteRayHit(r, 1e30f, context, nullptr, 0xFFFFFFFFu);
			tree->getAllHits(r, context, nullptr, hits);
		}
		HitInfo hit;
		tree->traceRay(miss, 1e30, context, nullptr, 0xFFFFFFFFu, hit);
	};
	std::thread a(run), b(run);
	a.join();
	b.join();

	if(!qz::TREE_TRACE_STATS)
	{
		EXPECT_EQ(tree->num_traces, 0u);
		EXPECT_EQ(tree->total_num_nodes_touched, 0u);
		EXPECT_EQ(tree->total_num_tris_intersected, 0u);
		return;
	}
	EXPECT_EQ(tree->num_traces, 2u * (3 * rays.size() + 1));
	EXPECT_LT(tree->num_root_aabb_hits, tree->num_traces);
	EXPECT_GT(tree->num_root_aabb_hits, tree->num_traces / 2);
	EXPECT_GE(tree->total_num_nodes_touched, tree->total_num_leafs_touched);
	EXPECT_GE(tree->total_num_leafs_touched, tree->num_root_aabb_hits);
	EXPECT_GE(tree->total_num_tris_considered, tree->total_num_tris_intersected);
	EXPECT_GT(tree->total_num_tris_intersected, 0u);
}
