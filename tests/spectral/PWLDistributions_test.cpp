/*
 * Tests three piecewise-linear distributions: one over a chosen interval, an adaptive one on the
 * unit interval that can drop nodes, and an adaptive two-dimensional one that also maps points to
 * payload indices. Sampling is checked against the density by closed-form inverses, by chi-square
 * tests on binned draws, or by requiring a positive density at sampled points. The two adaptive
 * types are also written to a stream and read back, and truncated streams must throw.
 */
#include "tests/spectral/ChiSquare.h"

#include "spectral/PWLAdaptiveDistribution.h"
#include "spectral/PWLAdaptiveDistribution2D.h"
#include "spectral/PiecewiseLinearPDF.h"
#include "utils/MTwister.h"
#include "utils/StreamUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

TEST(PiecewiseLinearPDF, WorkedCases)
{
	// The three densities are 1, 2x and 2 - 2x, with cumulative functions x, x^2 and 1 - (1 -
	// x)^2. The inverses of these are what the loop below expects from sample().
	const PiecewiseLinearPDF flat(0, 1, {1, 1});
	const PiecewiseLinearPDF up(0, 1, {0, 2});
	const PiecewiseLinearPDF down(0, 1, {2, 0});
	EXPECT_DOUBLE_EQ(flat.getCDF().back(), 1.0);
	for(double u : {0.0, 0.1, 0.25, 0.5, 0.9, 1.0})
	{
		EXPECT_NEAR(flat.sample(u), u, 1e-12);
		EXPECT_NEAR(up.sample(u), std::sqrt(u), 1e-9);
		EXPECT_NEAR(down.sample(u), 1.0 - std::sqrt(1.0 - u), 1e-9);
	}
	EXPECT_NEAR(flat.pdf(0.3), 1.0, 1e-12);
	EXPECT_NEAR(up.pdf(0.25), 0.5, 1e-12);
	PiecewiseLinearPDF::test();
}

TEST(PiecewiseLinearPDF, HistogramMatchesPdf)
{
	const PiecewiseLinearPDF d(100, 200, {0.5, 3, 1, 0, 2});
	MTwister rng(1);
	const int bins = 40, num = 100000;
	std::vector<double> observed(bins, 0.0), expected(bins, 0.0);
	// Each bin is 2.5 wide, and its expected count is a midpoint sum over 32 slices, because the
	// density changes inside a bin and its centre value alone would be inexact where the curve
	// bends.
	for(int b = 0; b < bins; ++b)
		for(int k = 0; k < 32; ++k)
			expected[b] += d.pdf(100 + 100.0 * (b + (k + 0.5) / 32) / bins) * (100.0 / bins) / 32 * num;
	for(int i = 0; i < num; ++i)
	{
		const double x = d.sample(rng.unitRandom());
		ASSERT_GE(x, 100.0);
		ASSERT_LE(x, 200.0);
		// x = 200 would give bin 40, so it is put into bin 39.
		observed[std::min(bins - 1, (int)((x - 100) / 100 * bins))] += 1;
	}
	EXPECT_CHI_SQUARE_OK(chi_square::compare(observed, expected));
}

TEST(PWLAdaptiveDistribution, BucketsDensityAndStream)
{
	std::vector<unsigned int> kept;
	const PWLAdaptiveDistribution constant({2, 2, 2, 2, 2}, 0.01f, kept);
	// Five equal values lie on one straight line, so just the two end nodes are needed; kept
	// receives their original indices.
	EXPECT_EQ(kept, (std::vector<unsigned int>{0, 4}));
	EXPECT_EQ(constant.getNodes().size(), 2u);
	PWLAdaptiveDistribution::SampleResults r;
	EXPECT_NEAR(constant.probDensity(0.4f, r), 1.f, 1e-6);

	const PWLAdaptiveDistribution empty({0, 0, 0}, 0.f, kept);
	float x;
	// Values that are all zero cannot be normalised. sample() reports this by returning false, so
	// its result must be tested before x is used.
	EXPECT_FALSE(empty.sample(0.5f, x, r));
	EXPECT_EQ(empty.probDensity(0.5f, r), 0.f);

	MTwister rng(3);
	std::vector<float> v(12);
	for(float& f : v)
		f = rng.unitRandom() * 4.f;
	const PWLAdaptiveDistribution d(v, 0.f, kept);
	// Histogram against the density.
	const int bins = 30, num = 100000;
	std::vector<double> observed(bins, 0.0), expected(bins, 0.0);
	for(int b = 0; b < bins; ++b)
		for(int k = 0; k < 32; ++k)
			expected[b] += d.probDensity(((float)b + (k + 0.5f) / 32.f) / bins, r) / bins / 32.0 * num;
	for(int i = 0; i < num; ++i)
	{
		// The factor keeps the input below 1. Failed draws are skipped while the expected counts
		// still assume all num draws, so frequent failures would raise chi2.
		if(!d.sample(rng.unitRandom() * 0.99999f, x, r))
			continue;
		EXPECT_NEAR(r.weight_0 + r.weight_1, 1.f, 1e-5);
		observed[std::min(bins - 1, (int)(x * bins))] += 1;
	}
	EXPECT_CHI_SQUARE_OK(chi_square::compare(observed, expected));

	std::ostringstream out;
	d.serialise(out);
	std::istringstream in(out.str());
	const PWLAdaptiveDistribution back(in);
	EXPECT_EQ(back.getNodes(), d.getNodes());
	EXPECT_EQ(back.getValues(), d.getValues());

	const std::string bytes = out.str();
	// The cuts fall near the start and one byte before the end, so a short read must be noticed in
	// the last bytes too.
	for(size_t cut : {2ul, 10ul, bytes.size() - 1})
	{
		std::istringstream shortened(bytes.substr(0, cut));
		EXPECT_THROW(PWLAdaptiveDistribution bad(shortened), StreamUtils::StreamUtilsExcep);
	}
}

TEST(PWLAdaptiveDistribution2D, SamplesDensityPayloadAndStream)
{
	Array2d<float> w(6, 4);
	MTwister rng(9);
	// The offset 0.2f keeps the weights positive.
	for(size_t i = 0; i < 24; ++i)
		w.getData()[i] = 0.2f + rng.unitRandom();
	std::vector<std::vector<PWLAdaptiveDistribution2D::Index>> kept;
	const PWLAdaptiveDistribution2D d(w, 0.f, 5, kept);
	ASSERT_FALSE(kept.empty());
	// Payload indices start at the 5 passed to the constructor. The offsets have one entry more
	// than there are rows, and the last is the exclusive upper bound used below.
	EXPECT_EQ(d.getPayloadOffsets().front(), 5u);
	EXPECT_EQ(d.getPayloadOffsets().size(), d.getNumRows() + 1);

	// The density of sampled points is positive, and payload indices lie inside the stored range.
	for(int i = 0; i < 500; ++i)
	{
		Vec2<float> p;
		if(!d.sample(Vec2<float>(rng.unitRandom(), rng.unitRandom() * 0.9999f), p))
			continue;
		EXPECT_GT(d.probDensity(p), 0.f);
		PWLAdaptiveDistribution2D::SampleResults r;
		ASSERT_TRUE(d.getPayloadForPoint(p, r));
		// A point yields up to four indices; a negative one carries no payload and is skipped.
		for(int k = 0; k < 4; ++k)
			if(r.indices[k] >= 0)
			{
				EXPECT_GE(r.indices[k], 5);
				EXPECT_LT(r.indices[k], (int)d.getPayloadOffsets().back());
			}
	}

	std::ostringstream out;
	d.serialise(out);
	std::istringstream in(out.str());
	const PWLAdaptiveDistribution2D back(in);
	// Writing the restored object again and comparing bytes covers all the serialised state
	// without an accessor for each field.
	std::ostringstream again;
	back.serialise(again);
	EXPECT_EQ(again.str(), out.str());

	std::istringstream shortened(out.str().substr(0, out.str().size() - 3));
	EXPECT_THROW(PWLAdaptiveDistribution2D bad(shortened), StreamUtils::StreamUtilsExcep);
}
