/*
 * Tests sampling and density of a two-dimensional histogram distribution on the unit square, built
 * from a grid of cell weights. Small grids are checked against results worked out by hand, a
 * random grid by a chi-square test of sampled cell counts against value(), and grids with empty
 * borders by the extreme inputs 0 and 1. The density averages 1 over the square, so a cell's
 * probability is its value divided by the number of cells.
 */
#include "tests/spectral/ChiSquare.h"

#include "spectral/Distribution2.h"
#include "utils/MTwister.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{

// Weights are given row by row: element y * w + x is column x of row y. vals must hold at least w
// * h entries.
Array2d<double> grid(size_t w, size_t h, const std::vector<double>& vals)
{
	Array2d<double> a(w, h);
	for(size_t i = 0; i < w * h; ++i)
		a.getData()[i] = vals[i];
	return a;
}

} // namespace

TEST(Distribution2, SmallGrids)
{
	const Distribution2 one("one", grid(1, 1, {7.0}));
	for(float u : {0.f, 0.3f, 0.75f})
		for(float v : {0.1f, 0.5f, 1.f})
		{
			// The second input drives x and the first drives y, each reversed.
			const Vec2<double> p = one.sample(Vec2<float>(u, v));
			EXPECT_NEAR(p.x, 1.0 - v, 1e-7);
			EXPECT_NEAR(p.y, 1.0 - u, 1e-7);
		}
	EXPECT_FLOAT_EQ(one.value(Vec2<double>(0.2, 0.9)), 1.f);

	const Distribution2 two("two", grid(2, 1, {1.0, 3.0}));
	// The columns have cumulative shares 0.25 and 1. Input 0.25 still falls in the first column
	// and, reversed within it, gives the left edge 0. Input 0.5 falls in the second, (1 - 0.5) /
	// 0.75 = 2/3 of the way along, so x = (1 + 2/3) / 2 = 0.8333.
	EXPECT_DOUBLE_EQ(two.sample(Vec2<float>(0.5f, 0.25f)).x, 0.0);
	EXPECT_NEAR(two.sample(Vec2<float>(0.5f, 0.5f)).x, (1.0 + 0.5 / 0.75) / 2.0, 1e-7);
	// The mean weight is 2, so the densities are 1 / 2 = 0.5 and 3 / 2 = 1.5.
	EXPECT_FLOAT_EQ(two.value(Vec2<double>(0.25, 0.5)), 0.5f);
	EXPECT_FLOAT_EQ(two.value(Vec2<double>(0.75, 0.5)), 1.5f);
}

TEST(Distribution2, HistogramMatchesValue)
{
	// Zero cells, a zero row and a zero column among random weights.
	const size_t w = 7, h = 5;
	MTwister rng(3);
	std::vector<double> vals(w * h);
	for(size_t y = 0; y < h; ++y)
		for(size_t x = 0; x < w; ++x)
			vals[y * w + x] = (y == 2 || x == 4 || rng.unitRandom() < 0.2f) ? 0.0 : rng.unitRandom() * 3.0;
	const Distribution2 d("test", grid(w, h, vals));
	double total = 0;
	for(double v : vals)
		total += v;

	std::vector<double> expected(w * h), observed(w * h, 0.0);
	const int num = 200000;
	for(size_t i = 0; i < w * h; ++i)
	{
		const Vec2<double> centre(((i % w) + 0.5) / w, ((i / w) + 0.5) / h);
		EXPECT_NEAR(d.value(centre), vals[i] / total * (double)(w * h), 1e-4);
		// An empty cell gets an expected count of 0, and a single sample landing there fails the
		// check on impossible, however small chi2 is.
		expected[i] = d.value(centre) / (double)(w * h) * num;
	}
	for(int i = 0; i < num; ++i)
	{
		const Vec2<double> p = d.sample(Vec2<float>(rng.unitRandom(), rng.unitRandom()));
		ASSERT_GE(p.x, 0.0);
		ASSERT_LE(p.x, 1.0);
		ASSERT_GE(p.y, 0.0);
		ASSERT_LE(p.y, 1.0);
		// A coordinate of exactly 1 would index one past the last row or column, hence the
		// clamping.
		observed[std::min(h - 1, (size_t)(p.y * h)) * w + std::min(w - 1, (size_t)(p.x * w))] += 1;
	}
	EXPECT_CHI_SQUARE_OK(chi_square::compare(observed, expected));
}

TEST(Distribution2, ExtremeSamplesLandInCellsOfNonZeroDensity)
{
	// Find grids (zero first and last row, zero first and last column) whose normalised last CDF entries
	// round below 1, so u = 1 or v = 1 lies beyond every entry.
	MTwister rng(11);
	int beyond_found = 0;
	for(int trial = 0; trial < 400; ++trial)
	{
		const size_t w = 5, h = 6;
		std::vector<double> vals(w * h, 0.0);
		for(size_t y = 1; y + 1 < h; ++y)
			for(size_t x = 1; x + 1 < w; ++x)
				vals[y * w + x] = rng.unitRandom() * 10.0 + 0.01;
		// The marginal as the distribution forms it.
		double running = 0;
		// The sum runs in double and is narrowed only when stored, because the float rounding of
		// the last entry decides whether this grid is one of the wanted cases.
		std::vector<float> m(h);
		for(size_t y = 0; y < h; ++y)
		{
			for(size_t x = 0; x < w; ++x)
				running += vals[y * w + x];
			m[y] = (float)running;
		}
		const float r = 1.f / m.back();
		if(m.back() * r < 1.f)
			++beyond_found;

		const Distribution2 d("t", grid(w, h, vals));
		for(float u : {0.f, 1.f})
			for(float v : {0.f, 1.f})
			{
				const Vec2<double> p = d.sample(Vec2<float>(u, v));
				// The point lies in the closure of a cell of non-zero density.
				float best = 0.f;
				// A point on a cell border may be looked up in the empty neighbour, so the density
				// is also read slightly lower in x and y, and the largest of the four counts.
				for(double dx : {0.0, 1e-9})
					for(double dy : {0.0, 1e-9})
						best = std::max(best, d.value(Vec2<double>(std::clamp(p.x - dx, 0.0, 1.0 - 1e-9),
						                                           std::clamp(p.y - dy, 0.0, 1.0 - 1e-9))));
				EXPECT_GT(best, 0.f) << "u " << u << " v " << v << " trial " << trial;
			}
	}
	// Without this the test could pass without having met the rounding case at all.
	EXPECT_GT(beyond_found, 0);
}
