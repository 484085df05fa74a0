#pragma once

#include <cstdint>

// MT19937 over one process-wide state, with the output conversions of the reference code. The first draw
// without an explicit seed seeds with 5489. Not thread-safe: no two threads may draw at once.
class Twister
{
public:
	Twister() {}
	~Twister() {}

	static void init_genrand(unsigned long seed);
	static void init_by_array(const unsigned long* key, int length);

	static uint64_t genrand_int32();
	static long genrand_int31();      // [0, 2^31)
	static double genrand_real1();    // [0, 1]
	static double genrand_real2();    // [0, 1)
	static double genrand_real3();    // (0, 1)
	static double genrand_res53();    // [0, 1), 53-bit resolution
	static float genrand_unitfloat(); // as MTwister::unitRandom

	static uint64_t mt[624];
	static int mti; // 625 until seeded
};
