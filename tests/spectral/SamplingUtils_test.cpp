/*
 * Tests low-discrepancy, shuffling and stratified sampling helpers, mostly against values worked
 * out by hand. The radical inverses are compared exactly because these binary fractions have no
 * rounding error. The shuffle and stratified tests use seeded generators, and the last test sends
 * Halton points into a sample server.
 */
#include "spectral/HaltonSampler.h"
#include "spectral/SampleServer.h"
#include "spectral/SamplingUtils.h"
#include "utils/MTwister.h"

#include <gtest/gtest.h>

TEST(SamplingUtils, RadicalInverses)
{
	EXPECT_EQ(SamplingUtils::vanDerCorputRadicalInverse(1, 0), 0.5);
	// The index bits are mirrored about the binary point: 6 = 110 becomes 0.011, which is 1/4 +
	// 1/8 = 0.375.
	EXPECT_EQ(SamplingUtils::vanDerCorputRadicalInverse(6, 0), 0.375);
	EXPECT_EQ(SamplingUtils::vanDerCorputRadicalInverse(1, 0x40000000u), 0.75);
	// Sobol's second dimension: 0, 1/2, 3/4, 1/4, ...
	EXPECT_EQ(SamplingUtils::sobolRadicalInverse(1, 0), 0.5);
	EXPECT_EQ(SamplingUtils::sobolRadicalInverse(2, 0), 0.75);
	EXPECT_EQ(SamplingUtils::sobolRadicalInverse(3, 0), 0.25);
	EXPECT_EQ(SamplingUtils::sobolRadicalInverse(0, 0x80000000u), 0.5);
	EXPECT_EQ(SamplingUtils::lpRadicalInverse(1, 0), 0.5);
	EXPECT_EQ(SamplingUtils::lpRadicalInverse(2, 0), 0.75);
	EXPECT_EQ(SamplingUtils::lpRadicalInverse(3, 0), 0.25);
	EXPECT_EQ(SamplingUtils::lpRadicalInverse(4, 0), 0.875);
}

TEST(SamplingUtils, ShuffleOfOnePointDrawsNothing)
{
	MTwister rng(6), reference(6);
	std::vector<Vec2<float>> v(3, Vec2<float>(0.25f, 0.5f));
	// The last three arguments are the start offset, the stride and the number of entries. With
	// one entry or none there is nothing to swap, and a stray draw would shift every later number
	// from the generator.
	SamplingUtils::shuffleSamples(v, rng, 0, 1, 1);
	SamplingUtils::shuffleSamples(v, rng, 0, 1, 0);
	EXPECT_EQ(rng.genrand_int32(), reference.genrand_int32());

	// A shuffle of a strided column leaves the other columns alone.
	std::vector<Vec2<float>> w;
	for(int i = 0; i < 20; ++i)
		w.push_back(Vec2<float>((float)i, 0));
	// Offset 1, stride 2 and 10 entries select the odd indices 1 to 19. Their values add up to
	// 100, and a shuffle must keep that sum.
	SamplingUtils::shuffleSamples(w, rng, 1, 2, 10);
	float odd_sum = 0;
	for(int i = 0; i < 20; ++i)
		if(i % 2 == 0)
			EXPECT_EQ(w[i].x, (float)i);
		else
			odd_sum += w[i].x;
	EXPECT_EQ(odd_sum, 100.f);
}

TEST(SamplingUtils, StratifiedSamplesLieInTheirCells)
{
	MTwister rng(2);
	std::vector<Vec2<float>> v;
	SamplingUtils::genStratifiedSamples(7, v, rng);
	ASSERT_EQ(v.size(), 49u);
	for(int i = 0; i < 7; ++i)
		for(int j = 0; j < 7; ++j)
		{
			const Vec2<float>& p = v[i * 7 + j];
			// Both borders are included, because rounding can place a point exactly on the upper
			// one.
			EXPECT_TRUE(p.x >= i / 7.f && p.x <= (i + 1) / 7.f) << i << " " << j;
			EXPECT_TRUE(p.y >= j / 7.f && p.y <= (j + 1) / 7.f) << i << " " << j;
		}
	std::vector<float> f;
	SamplingUtils::genStratifiedSamples(5, f, rng);
	ASSERT_EQ(f.size(), 5u);
	for(int i = 0; i < 5; ++i)
		EXPECT_TRUE(f[i] >= i / 5.f && f[i] <= (i + 1) / 5.f);
}

TEST(SamplingUtils, HaltonDigitsShiftedByPosition)
{
	// In base 2 the shifted digits of index 0 are 0, 1, 0, 1 and so on, so the value is 1/4 + 1/16
	// + ... = 1/3, not 0.
	EXPECT_NEAR(HaltonSampler::haltonValue(2, 0), 1.0 / 3.0, 1e-15);
	// Base 3, index 0: digits 0, 1, 2, 0, 1, 2... = (1/9 + 2/27) / (1 - 1/27).
	EXPECT_NEAR(HaltonSampler::haltonValue(3, 0), (1.0 / 9 + 2.0 / 27) / (1 - 1.0 / 27), 1e-15);
	HaltonSampler h;
	SampleServer server;
	h.initSamples(server, false, 5);
	ASSERT_EQ(server.getCount(), 6u);
	EXPECT_EQ(server.getEntries()[0].value, (float)(1.0 / 3.0));
	EXPECT_EQ(server.getEntries()[5].stamp, 0u);
	// Each call moves on to the next sequence index, so entry 0 changes from haltonValue(2, 0) to
	// haltonValue(2, 1).
	h.initSamples(server, false, 5);
	EXPECT_EQ(server.getEntries()[0].value, (float)HaltonSampler::haltonValue(2, 1));
	for(int d = 0; d < 6; ++d)
		EXPECT_TRUE(server.getEntries()[d].value >= 0.f && server.getEntries()[d].value <= 1.f);
}
