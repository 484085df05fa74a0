#include "utils/MTwister.h"
#include "utils/ParkMillerCartaRNG.h"
#include "utils/Twister.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

TEST(Random, MTwisterMatchesReferenceSequence)
{
	// 2^32 + 7 acts as 7.
	for(const unsigned long seed : {0ul, 1ul, 5489ul, (1ul << 32) + 7ul})
	{
		SCOPED_TRACE(seed);
		MTwister rng(seed);
		std::mt19937 reference(static_cast<uint32_t>(seed));
		for(int i = 0; i < 100000; ++i)
		{
			const uint64_t got = rng.genrand_int32();
			const uint64_t want = reference();
			ASSERT_EQ(got, want) << "at output " << i;
		}
	}
}

TEST(Random, ReseedRestartsAndCopiesAreIndependent)
{
	MTwister a(42);
	for(int i = 0; i < 1000; ++i)
		a.genrand_int32();
	MTwister b = a;
	EXPECT_EQ(a.genrand_int32(), b.genrand_int32());
	a.init_genrand(42);
	MTwister fresh(42);
	for(int i = 0; i < 700; ++i)
		ASSERT_EQ(a.genrand_int32(), fresh.genrand_int32());
}

TEST(Random, UnitRandomBoundaries)
{
	// Seeds and positions whose output lies just below or above 4294967168, the smallest that rounds to 2^32.
	struct Case
	{
		unsigned long seed;
		int index;
		uint64_t draw;
		float expected;
	};
	const Case cases[] = {
	    {52706, 150, 4294967101u, 0x1.fffffep-1f}, // the largest float below 1
	    {79460, 547, 4294967148u, 0x1.fffffep-1f},
	    {199406, 565, 4294967221u, 1.0f},
	    {371965, 134, 4294967269u, 1.0f},
	};
	for(const Case& c : cases)
	{
		MTwister a(c.seed);
		MTwister b(c.seed);
		for(int i = 0; i < c.index; ++i)
		{
			a.genrand_int32();
			b.genrand_int32();
		}
		EXPECT_EQ(a.genrand_int32(), c.draw);
		EXPECT_EQ(b.unitRandom(), c.expected) << c.seed;
	}

	// Every value is in [0, 1] and the mapping is the draw rounded to float times 2^-32.
	MTwister a(5489);
	MTwister b(5489);
	for(int i = 0; i < 100000; ++i)
	{
		const float u = a.unitRandom();
		ASSERT_TRUE(u >= 0.0f && u <= 1.0f);
		ASSERT_EQ(u, static_cast<float>(b.genrand_int32()) * 2.3283064e-10f);
	}

	// A draw of 0 gives 0 exactly (set through the shared generator's public state).
	Twister::init_genrand(1);
	Twister::genrand_int32();
	Twister::mt[Twister::mti] = 0;
	EXPECT_EQ(Twister::genrand_unitfloat(), 0.0f);
}

TEST(Random, TwisterDefaultSeedAndConversions)
{
	// Unseeded (as at process start), the shared generator starts from seed 5489: its 10000th output is the
	// reference value.
	Twister::mti = 625;
	uint64_t y = 0;
	for(int i = 0; i < 10000; ++i)
		y = Twister::genrand_int32();
	EXPECT_EQ(y, 4123659995u);

	Twister::init_genrand(5489);
	std::mt19937 reference(5489);
	for(int i = 0; i < 2000; ++i)
		ASSERT_EQ(Twister::genrand_int32(), reference());

	Twister::init_genrand(1);
	MTwister mt(1);
	EXPECT_EQ(Twister::genrand_int31(), long(mt.genrand_int32() >> 1));
	EXPECT_EQ(Twister::genrand_real1(), double(mt.genrand_int32()) / 4294967295.0);
	EXPECT_EQ(Twister::genrand_real2(), double(mt.genrand_int32()) / 4294967296.0);
	EXPECT_EQ(Twister::genrand_real3(), (double(mt.genrand_int32()) + 0.5) / 4294967296.0);
	const uint64_t a = mt.genrand_int32() >> 5;
	const uint64_t b = mt.genrand_int32() >> 6;
	EXPECT_EQ(Twister::genrand_res53(), (double(a) * 67108864.0 + double(b)) / 9007199254740992.0);
	EXPECT_EQ(Twister::genrand_unitfloat(), mt.unitRandom());
}

TEST(Random, TwisterInitByArrayMatchesReference)
{
	// The reference code's test key {0x123, 0x234, 0x345, 0x456}; std::seed_seq differs, so compare the
	// published first outputs.
	const unsigned long key[] = {0x123, 0x234, 0x345, 0x456};
	Twister::init_by_array(key, 4);
	const uint64_t expected[] = {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u};
	for(const uint64_t e : expected)
		EXPECT_EQ(Twister::genrand_int32(), e);
}

TEST(Random, ParkMillerCarta)
{
	ParkMillerCartaRNG rng(0);
	EXPECT_EQ(rng.rand31pmc_ranlui(), 16807u);
	EXPECT_EQ(rng.rand31pmc_ranlui(), 282475249u);
	// The minimal standard's check value: from seed 1, the 10000th output is 1043618065.
	rng.seed(0);
	uint32_t x = 0;
	for(int i = 0; i < 10000; ++i)
		x = rng.rand31pmc_ranlui();
	EXPECT_EQ(x, 1043618065u);
}
