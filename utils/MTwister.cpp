/*
 * Fills and renews the 624-word state behind the generator: seeding must come first, and each
 * regeneration then replaces the whole block in place.
 */
#include "utils/MTwister.h"

void MTwister::seedState(uint64_t* state, unsigned long seed)
{
	state[0] = seed & 0xffffffffu;
	for(int i = 1; i < N; ++i)
		state[i] = (1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) + uint64_t(i)) & 0xffffffffu;
}

void MTwister::regenerateState(uint64_t* state)
{
	const int M = 397;
	const uint64_t upper = 0x80000000u;
	const uint64_t lower = 0x7fffffffu;
	const uint64_t matrix_a = 0x9908b0dfu;
	int k = 0;
	for(; k < N - M; ++k)
	{
		const uint64_t y = (state[k] & upper) | (state[k + 1] & lower);
		// 0 - (y & 1) is all ones for odd y and zero for even y, which applies matrix_a without a
		// branch.
		state[k] = state[k + M] ^ (y >> 1) ^ ((0 - (y & 1)) & matrix_a);
	}
	// From here k + M would pass the end, so the index wraps to words already renewed in this
	// pass: k = 227 reads word 0.
	for(; k < N - 1; ++k)
	{
		const uint64_t y = (state[k] & upper) | (state[k + 1] & lower);
		state[k] = state[k + (M - N)] ^ (y >> 1) ^ ((0 - (y & 1)) & matrix_a);
	}
	const uint64_t y = (state[N - 1] & upper) | (state[0] & lower);
	state[N - 1] = state[M - 1] ^ (y >> 1) ^ ((0 - (y & 1)) & matrix_a);
}
