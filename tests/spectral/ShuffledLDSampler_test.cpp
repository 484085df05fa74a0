/*
 * Tests a sampler that prepares batches of shuffled low-discrepancy points, one stream for each
 * pair of dimensions, and writes one point from each stream into a sample server per call.
 * getSample() reads the same points without going through a server, which gives the tests their
 * expected values. A call to initSamples() moves the cursor on, and using up the batch brings the
 * next one. The last test checks how evenly the underlying sequence itself spreads.
 */
#include "spectral/SampleServer.h"
#include "spectral/SamplingUtils.h"
#include "spectral/ShuffledLowDiscrepencySampler.h"
#include "utils/MTwister.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// Orders by x and then y, so that two point sets can be compared whatever order they were in.
bool lessPoint(const Vec2<float>& a, const Vec2<float>& b)
{
	return a.x < b.x || (a.x == b.x && a.y < b.y);
}
} // namespace

TEST(ShuffledLDSampler, BatchesOf2000PointsFor12Pairs)
{
	MTwister rng(42);
	ShuffledLowDiscrepencySampler sampler(2000, 12, rng);
	// This is 2^32 - 1 - 4000, two batches of 2000 below the largest 32-bit value.
	EXPECT_EQ(sampler.getLimit(), 4294963295u);
	EXPECT_EQ(sampler.getBase(), 2000u);

	SampleServer server;
	for(int call = 0; call < 1999; ++call)
	{
		// Read before initSamples(), after which the cursor would name the following point.
		const Vec2<float> expected = sampler.getSample(sampler.getCursor(), 5);
		sampler.initSamples(server, false, 9);
		// Twelve pairs fill 24 entries, so pair 5 is found at 2 * 5 = 10 and 11.
		ASSERT_EQ(server.getCount(), 24u);
		EXPECT_EQ(server.getEntries()[10].value, expected.x);
		EXPECT_EQ(server.getEntries()[11].value, expected.y);
		EXPECT_EQ(server.getEntries()[23].stamp, 9u);
	}
	EXPECT_EQ(sampler.getBase(), 2000u);
	sampler.initSamples(server, false, 0); // the 2000th call brings the next batch
	EXPECT_EQ(sampler.getBase(), 4000u);
	EXPECT_EQ(sampler.getCursor(), 0u);
}

// Each stream of a batch is a shuffle of consecutive points of the scrambled (0,2)-sequence.
TEST(ShuffledLDSampler, StreamsAreShuffledSequencePoints)
{
	MTwister rng(2);
	const unsigned int n = 256, pairs = 4;
	// Copied before the constructor draws from rng, so that its first numbers can be replayed.
	MTwister copy = rng;
	ShuffledLowDiscrepencySampler sampler(n, pairs, rng);
	// The scramble pairs are the first draws: y then x.
	std::vector<std::pair<unsigned, unsigned>> scrambles;
	for(unsigned j = 0; j < pairs; ++j)
	{
		// Separate statements fix the order of the draws; as two arguments of one call, their
		// order would be unspecified.
		const unsigned y = (unsigned)copy.genrand_int32();
		const unsigned x = (unsigned)copy.genrand_int32();
		scrambles.emplace_back(x, y);
	}
	for(unsigned j = 0; j < pairs; ++j)
	{
		std::vector<Vec2<float>> got, expected;
		for(unsigned i = 0; i < n; ++i)
		{
			got.push_back(sampler.getSample(i, j));
			const unsigned s[2] = {scrambles[j].first, scrambles[j].second};
			Vec2<float> p;
			SamplingUtils::lowDiscrepSample(i, s, p);
			expected.push_back(p);
		}
		// The streams must differ while unsorted, or no shuffle took place. Sorting both then
		// shows that they hold the same points.
		EXPECT_FALSE(std::equal(got.begin(), got.end(), expected.begin(),
		                        [](const Vec2<float>& a, const Vec2<float>& b) { return a.x == b.x && a.y == b.y; }));
		std::sort(got.begin(), got.end(), lessPoint);
		std::sort(expected.begin(), expected.end(), lessPoint);
		for(unsigned i = 0; i < n; ++i)
		{
			EXPECT_EQ(got[i].x, expected[i].x);
			EXPECT_EQ(got[i].y, expected[i].y);
		}
	}
}

TEST(ShuffledLDSampler, InterleavedLayout)
{
	MTwister rng(9);
	ShuffledLowDiscrepencySampler sampler(16, 4, rng);
	SampleServer server;
	Vec2<float> p[4];
	for(unsigned j = 0; j < 4; ++j)
		p[j] = sampler.getSample(0, j);
	sampler.initSamples(server, true, 3);
	// Pairs are interleaved two at a time: both x values, then both y values, so a pair's y lies
	// two entries after its x.
	const float expected[8] = {p[0].x, p[1].x, p[0].y, p[1].y, p[2].x, p[3].x, p[2].y, p[3].y};
	ASSERT_EQ(server.getCount(), 8u);
	for(int e = 0; e < 8; ++e)
	{
		EXPECT_EQ(server.getEntries()[e].value, expected[e]) << e;
		EXPECT_EQ(server.getEntries()[e].stamp, 3u);
	}
}

TEST(ShuffledLDSampler, ScrambledSequenceIsAZeroTwoSequence)
{
	// The first 2^k points of the unscrambled sequence stratify every 2^a x 2^(k-a) grid.
	const unsigned zero[2] = {0, 0};
	// Every split of k bits between the axes is tried: k = 3 with a = 1 means 8 points on a 2 x 4
	// grid.
	for(int k = 1; k <= 10; ++k)
		for(int a = 0; a <= k; ++a)
		{
			std::vector<int> cells(1 << k, 0);
			for(unsigned i = 0; i < (1u << k); ++i)
			{
				Vec2<float> p;
				SamplingUtils::lowDiscrepSample(i, zero, p);
				const int cx = (int)(p.x * (1 << a)), cy = (int)(p.y * (1 << (k - a)));
				++cells[(cx << (k - a)) | cy];
			}
			// There are as many points as cells, so a maximum of 1 means that each cell holds
			// exactly one.
			EXPECT_EQ(*std::max_element(cells.begin(), cells.end()), 1) << k << " " << a;
		}
}
