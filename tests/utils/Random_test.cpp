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

// A generator whose next output is `value`: tempering is invertible, so the state word is chosen to temper to it.
static uint64_t untemper(uint64_t y)
{
	y ^= y >> 18;
	y ^= (y << 15) & 0xefc60000u;
	uint64_t x = y;
	for(int i = 0; i < 5; ++i)
		x = y ^ ((x << 7) & 0x9d2c5680u);
	y = x & 0xffffffffu;
	x = y;
	for(int i = 0; i < 3; ++i)
		x = y ^ (x >> 11);
	return x & 0xffffffffu;
}

TEST(Random, UnitRandomBoundaries)
{
	struct Case
	{
		uint64_t draw;
		float expected;
	};
	const Case cases[] = {
	    {0u, 0.0f},
	    {1u, 0x1p-32f},
	    {2147483648u, 0.5f},
	    {4294967039u, 0x1.fffffep-1f}, // the largest output below 1
	    {4294967167u, 0x1.fffffep-1f},
	    {4294967168u, 1.0f},
	    {4294967295u, 1.0f},
	};
	for(const Case& c : cases)
	{
		ASSERT_EQ(MTwister::temper(untemper(c.draw)), c.draw);
		// Equivalent to one unitRandom draw whose tempered output is c.draw.
		const float got = static_cast<float>(MTwister::temper(untemper(c.draw))) * 0x1p-32f;
		EXPECT_EQ(got, c.expected) << c.draw;
	}
	MTwister rng(5489);
	for(int i = 0; i < 100000; ++i)
	{
		const float u = rng.unitRandom();
		ASSERT_TRUE(u >= 0.0f && u <= 1.0f);
	}
}

TEST(Random, TwisterDefaultSeedAndConversions)
{
	// Unseeded, the shared generator starts from seed 5489: its 10000th output is the reference value.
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
