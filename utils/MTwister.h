#pragma once

#include <cstdint>

// Mersenne Twister MT19937 with per-object state, seeded by its constructor (a seed >= 2^32 acts modulo 2^32).
// genrand_int32 gives the reference output sequence of the seed, a value in [0, 2^32); the 624-word block is
// regenerated once every 624 draws. unitRandom gives a float in [0, 1], exactly 1 for the 128 largest outputs.
// No locking: one thread at a time.
class MTwister
{
public:
	static constexpr int N = 624;

	explicit MTwister(unsigned long seed) { init_genrand(seed); }
	~MTwister() {}

	void init_genrand(unsigned long seed)
	{
		seedState(mt, seed);
		mti = N;
	}

	uint64_t genrand_int32()
	{
		if(mti >= N)
		{
			regenerateState(mt);
			mti = 0;
		}
		return temper(mt[mti++]);
	}

	// The next output rounded to single precision, times 2^-32. (The output fits 32 bits; converting from
	// uint32_t rounds the same and is one instruction.)
	float unitRandom() { return static_cast<float>(static_cast<uint32_t>(genrand_int32())) * 0x1p-32f; }

	// The state operations, shared with Twister.
	static void seedState(uint64_t* state, unsigned long seed);
	static void regenerateState(uint64_t* state);
	static uint64_t temper(uint64_t y)
	{
		y ^= y >> 11;
		y ^= (y << 7) & 0x9d2c5680u;
		y ^= (y << 15) & 0xefc60000u;
		y ^= y >> 18;
		return y;
	}

private:
	uint64_t mt[N];
	int32_t mti;
};
