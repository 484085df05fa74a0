#include "integrators/LaneOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

// maxOf gives, to the bit, the lane std::max picks going from lane 0 upwards, over every vector of the values
// that order can matter for: NaNs, signed zeros, equal lanes and infinities in every lane position.
TEST(LaneOps, MaxOfIsTheInOrderMaximumToTheBit)
{
	const float values[6] = {
	    std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(), -1.0f, -0.0f, 0.0f, 1.0f};
	int mismatches = 0;
	PolarisationVec v;
	for(uint32_t code = 0; code < 6 * 6 * 6 * 6 * 6 * 6 * 6 * 6; ++code)
	{
		uint32_t c = code;
		for(int k = 0; k < 8; ++k, c /= 6)
			v[k] = values[c % 6];
		float expected = v[0];
		for(int k = 1; k < 8; ++k)
			expected = std::max(expected, v[k]);
		mismatches += std::bit_cast<uint32_t>(LaneOps::maxOf(v)) != std::bit_cast<uint32_t>(expected);
	}
	EXPECT_EQ(mismatches, 0);

	SpectralVector s;
	for(int k = 0; k < 8; ++k)
		s[k] = 0.1f * (float)((k * 5) % 8);
	EXPECT_EQ(LaneOps::maxOf(s), 0.7f);
}

// allZero holds for any mix of signed zeros and fails when any one lane, in either half, is a denormal or a NaN.
TEST(LaneOps, AllZeroFailsOnAnyNonzeroLane)
{
	PolarisationVec v;
	for(int k = 0; k < 8; ++k)
		v[k] = (k % 3 == 0) ? -0.0f : 0.0f;
	EXPECT_TRUE(LaneOps::allZero(v));
	for(const float odd : {std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::quiet_NaN()})
		for(int k = 0; k < 8; ++k)
		{
			PolarisationVec w = v;
			w[k] = odd;
			EXPECT_FALSE(LaneOps::allZero(w)) << "lane " << k << " = " << odd;
		}
}
