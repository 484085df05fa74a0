/*
 * Tests the properties callers of the noise can rely on: zero at integer points, bounded range,
 * continuity, repeatability and finite results for extreme input. FBM is checked against sums
 * built from noise itself, so its tests hold for whatever lattice init sets up.
 */
#include "graphics/PerlinNoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

struct PerlinInit
{
	PerlinInit() { PerlinNoise::init(); }
};
// Constructed during static initialisation, so init has run before either test, even when only one
// is selected.
const PerlinInit perlin_init;

} // namespace

TEST(PerlinNoise, ZeroOnLatticeBoundedAndSmooth)
{
	for(int i = -3; i <= 3; ++i)
		EXPECT_EQ(PerlinNoise::noise<float>((float)i, (float)(2 * i), 7.f), 0.f);
	float lo = 0, hi = 0;
	double sum_abs = 0;
	const int n = 20000;
	for(int i = 0; i < n; ++i)
	{
		const float x = i * 0.0731f - 500.f, y = i * 0.01377f, z = std::sin((float)i) * 40.f;
		const float v = PerlinNoise::noise(x, y, z);
		lo = std::min(lo, v);
		hi = std::max(hi, v);
		sum_abs += std::fabs(v);
		// Continuity: a small step changes the value a little.
		ASSERT_LT(std::fabs(PerlinNoise::noise(x + 1e-3f, y, z) - v), 0.01f);
	}
	// The outer limits catch overshoot, the inner ones a noise that is too flat.
	EXPECT_GE(lo, -1.1f);
	EXPECT_LE(hi, 1.1f);
	EXPECT_LT(lo, -0.3f);
	EXPECT_GT(hi, 0.3f);
	EXPECT_GT(sum_abs / n, 0.05); // not trivially zero
	EXPECT_EQ(PerlinNoise::noise(1.5, 2.25, -3.75), PerlinNoise::noise(1.5, 2.25, -3.75));
	EXPECT_NEAR(PerlinNoise::noise(1.5, 2.25, -3.75), PerlinNoise::noise(1.5f, 2.25f, -3.75f), 1e-5);
}

TEST(PerlinNoise, FBMSumsOctavesAndClampsTheCount)
{
	const float x = 0.3f, y = -1.7f, z = 2.2f;
	EXPECT_EQ(PerlinNoise::FBM(x, y, z, 0u), 0.f);
	EXPECT_EQ(PerlinNoise::FBM(x, y, z, 1u), PerlinNoise::noise(x, y, z));
	// Each octave doubles the frequency and halves the weight.
	const float two = PerlinNoise::noise(x, y, z) + 0.5f * PerlinNoise::noise(2 * x, 2 * y, 2 * z);
	EXPECT_FLOAT_EQ(PerlinNoise::FBM(x, y, z, 2u), two);
	// A negative count passed as unsigned stays bounded at 32 octaves.
	EXPECT_EQ(PerlinNoise::FBM(x, y, z, (unsigned int)-3), PerlinNoise::FBM(x, y, z, 32u));
	EXPECT_TRUE(std::isfinite(PerlinNoise::FBM(x, y, z, 32u)));
	// Far or non-finite coordinates give finite values.
	EXPECT_TRUE(std::isfinite(PerlinNoise::noise(1e30f, -1e30f, 3.f)));
	// For infinity a plain x - floor(x) is NaN, so this passes only if noise treats such input
	// separately.
	EXPECT_TRUE(std::isfinite(PerlinNoise::noise(std::numeric_limits<float>::infinity(), 0.f, 0.f)));
}
