// Point kd-tree: nearest-point queries against brute force (duplicates, several threads), radius queries,
// degenerate inputs.
#include "geometry/PointKDTree.h"
#include "geometry/ThreadContext.h"
#include "utils/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <thread>

namespace
{

float dist2(const Vec3<float>& a, const Vec3<float>& b)
{
	return (a - b).length2();
}

// 50k points in the unit cube, every tenth a copy of an earlier one, a few on a shared plane.
std::vector<Vec3<float>> makePoints(size_t n, unsigned seed)
{
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> u(0, 1);
	std::vector<Vec3<float>> pts;
	for(size_t i = 0; i < n; ++i)
	{
		if(i % 10 == 9)
			pts.push_back(pts[rng() % pts.size()]);
		else if(i % 17 == 0)
			pts.push_back(Vec3<float>(0.5f, u(rng), u(rng)));
		else
			pts.push_back(Vec3<float>(u(rng), u(rng), u(rng)));
	}
	return pts;
}

} // namespace

TEST(PointKDTree, MatchesBruteForceFromEightThreads)
{
	const std::vector<Vec3<float>> pts = makePoints(50000, 1);
	const PointKDTree tree(pts);
	std::vector<int> mismatches(8, 0);
	std::vector<std::thread> threads;
	for(int t = 0; t < 8; ++t)
		threads.emplace_back(
		    [&, t]
		    {
			    ThreadContext context;
			    std::mt19937 rng(100 + t);
			    std::uniform_real_distribution<float> u(-0.2f, 1.2f);
			    for(int q = 0; q < 1250; ++q)
			    {
				    // Some queries exactly on stored points.
				    const Vec3<float> query =
				        (q % 5 == 0) ? pts[rng() % pts.size()] : Vec3<float>(u(rng), u(rng), u(rng));
				    const uint32_t got = tree.getNearestPoint(query, context);
				    const uint32_t want = tree.getNearestPointDebug(pts, query, context);
				    // Equally near points may come back in either order: compare distances.
				    if(got >= pts.size() || dist2(pts[got], query) != dist2(pts[want], query))
					    ++mismatches[t];
			    }
		    });
	for(std::thread& th : threads)
		th.join();
	for(int t = 0; t < 8; ++t)
		EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(PointKDTree, RadiusQueryGivesDistanceAndCount)
{
	const std::vector<Vec3<float>> pts = makePoints(5000, 2);
	const PointKDTree tree(pts);
	ThreadContext context;
	std::mt19937 rng(3);
	std::uniform_real_distribution<float> u(0, 1);
	for(int q = 0; q < 200; ++q)
	{
		const Vec3<float> query(u(rng), u(rng), u(rng));
		const int n = 1 + q % 20;
		const float start = 0.01f;
		int count = 0;
		const float d = tree.getNearestNPointsRadius(context, n, query, start, 10.0f, count);
		// Brute force: the first doubled radius holding n points.
		float r = start;
		int want_count = 0;
		float want_largest = 0;
		while(true)
		{
			want_count = 0;
			want_largest = 0;
			for(const Vec3<float>& p : pts)
				if(dist2(p, query) < r * r)
				{
					++want_count;
					want_largest = std::max(want_largest, dist2(p, query));
				}
			if(want_count >= n)
				break;
			r *= 2;
		}
		ASSERT_EQ(count, want_count);
		EXPECT_FLOAT_EQ(d, std::sqrt(want_largest));
		EXPECT_LT(d, r);
	}

	int count = 7;
	EXPECT_EQ(tree.getNearestNPointsRadius(context, 3, Vec3<float>(0, 0, 0), 0.5f, 0.5f, count), 0.5f);
	EXPECT_EQ(count, 0);
	// Never gathering 1e6 points: the last doubled radius, count 0.
	EXPECT_EQ(tree.getNearestNPointsRadius(context, 1000000, Vec3<float>(0, 0, 0), 0.5f, 3.0f, count), 4.0f);
	EXPECT_EQ(count, 0);
}

TEST(PointKDTree, DegenerateInputs)
{
	ThreadContext context;
	EXPECT_THROW(PointKDTree(std::vector<Vec3<float>>()), Tavrin::Exception);

	const PointKDTree single({Vec3<float>(100, 0, 0)});
	EXPECT_EQ(single.getNearestPoint(Vec3<float>(-50, 3, 0), context), 0u);
	std::ostringstream s;
	single.printTree(s, 0, 1);
	EXPECT_EQ(s.str(), "    node index: 0  left: 4294967295, right: 4294967295\n");

	// Two points at one place, both stored.
	const PointKDTree twins({Vec3<float>(1, 1, 1), Vec3<float>(1, 1, 1)});
	EXPECT_EQ(twins.getNodes().size(), 3u);
	EXPECT_LT(twins.getNearestPoint(Vec3<float>(1, 1, 1.05f), context), 2u);

	// Non-finite queries end and give a valid index.
	const std::vector<Vec3<float>> pts = makePoints(100, 4);
	const PointKDTree tree(pts);
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	EXPECT_LT(tree.getNearestPoint(Vec3<float>(nan, 0, 0), context), pts.size());
	EXPECT_LT(tree.getNearestPoint(Vec3<float>(inf, 0, 0), context), pts.size());
	EXPECT_LT(tree.getNearestPoint(Vec3<float>(3e38f, -3e38f, 0), context), pts.size());
}
