#pragma once

#include <cstdint>

// Park-Miller minimal standard generator, x' = 16807 x mod (2^31 - 1), computed without division (Carta).
class ParkMillerCartaRNG
{
public:
	// The state becomes s + 1 (mod 2^32).
	explicit ParkMillerCartaRNG(unsigned int s) { seed(s); }
	~ParkMillerCartaRNG() {}

	void seed(unsigned int s) { state = uint32_t(s + 1u); }

	// Advances the state and returns it: a value in [1, 2^31 - 2] for a state in that range.
	uint32_t rand31pmc_ranlui()
	{
		uint32_t lo = 16807u * (state & 0xFFFFu);
		const uint32_t hi = 16807u * (state >> 16);
		lo += (hi & 0x7FFFu) << 16;
		lo += hi >> 15;
		if(lo > 0x7FFFFFFFu)
			lo -= 0x7FFFFFFFu;
		state = lo;
		return lo;
	}

private:
	uint32_t state;
};
