// Many threads query one built tree at once, each with its own ThreadContext, and get the answers of a
// single thread.
#include "GeometryTestUtils.h"
#include "TreeHolder.h"

#include "geometry/BVH.h"
#include "geometry/KDTree.h"
#include "geometry/ThreadContext.h"
#include "utils/SSE.h"

#include <gtest/gtest.h>

#include <thread>

using namespace geomtest;

namespace
{

template <class TreeType>
void checkConcurrentQueries()
{
	auto mesh = makeTerrain(40);
	const TreePtr<TreeType> tree = buildTree<TreeType>(*mesh);
	const std::vector<Ray> rays = makeRays(*mesh, 4000, 17);

	// One thread fills these answers before the others start, so the workers only read them and
	// need no lock.
	std::vector<double> expected(rays.size());
	{
		ThreadContext context;
		for(size_t i = 0; i < rays.size(); ++i)
		{
			HitInfo hit;
			expected[i] = tree->traceRay(rays[i], 1e30, context, nullptr, 0xFFFFFFFFu, hit);
		}
	}

	const int num_threads = 4;
	// Each worker writes its own counter, and the counters are checked only after all threads have
	// been joined.
	std::vector<int> mismatches(num_threads, 0);
	std::vector<std::thread> threads;
	for(int k = 0; k < num_threads; ++k)
		threads.emplace_back(
		    [&, k]
		    {
			    ThreadContext context;
			    std::vector<DistanceHitInfo> hits;
			    for(size_t j = 0; j < rays.size(); ++j)
			    {
				    // With 4000 rays, the step 7 shares no factor with the count, so each thread
				    // visits every ray once. The offset 1013 per thread makes them work on
				    // different rays at the same time.
				    const size_t i = (j * 7 + k * 1013) % rays.size();
				    HitInfo hit;
				    // Exact comparison is intended: the same ray on the same tree must give the
				    // same double.
				    if(tree->traceRay(rays[i], 1e30, context, nullptr, 0xFFFFFFFFu, hit) != expected[i])
					    mismatches[k]++;
				    if(tree->doesFiniteRayHit(rays[i], 1e30f, context, nullptr, 0xFFFFFFFFu) != (expected[i] >= 0))
					    mismatches[k]++;
				    tree->getAllHits(rays[i], context, nullptr, hits);
				    if(hits.empty() != (expected[i] < 0))
					    mismatches[k]++;
			    }
		    });
	for(std::thread& t : threads)
		t.join();
	for(int k = 0; k < num_threads; ++k)
		EXPECT_EQ(mismatches[k], 0) << "thread " << k;
}

} // namespace

TEST(TreeConcurrency, KDTreeQueriesFromManyThreads)
{
	checkConcurrentQueries<qz::KDTree>();
}

TEST(TreeConcurrency, BVHQueriesFromManyThreads)
{
	checkConcurrentQueries<qz::BVH>();
}
