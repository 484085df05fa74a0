/*
 * Checks the cubic kernel at known points, then the filters that tabulate weights for shrinking an
 * image by a whole factor, and last the shrinking itself. A filter gives a span and a span x span
 * table for one factor, and both go to Image::collapseImageNew together with a margin that the
 * output leaves out. The weights must sum to 1, which is what keeps a flat image at its own level.
 */
#include "graphics/BoxFilterFunction.h"
#include "graphics/GaussianFilterFunction.h"
#include "graphics/Image.h"
#include "graphics/MitchellNetravali.h"
#include "graphics/MitchellNetravaliFilterFunction.h"
#include "utils/Reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(MitchellNetravali, PublishedValues)
{
	const MitchellNetravali<double> mn(1.0 / 3, 1.0 / 3);
	// With B = C = 1/3 the cubic gives (6 - 2B) / 6 = 16/18 at 0 and B / 6 = 1/18 at 1.
	EXPECT_NEAR(mn.eval(0), 16.0 / 18, 1e-15);
	EXPECT_NEAR(mn.eval(1), 1.0 / 18, 1e-15);
	EXPECT_NEAR(mn.eval(-1), 1.0 / 18, 1e-15);
	EXPECT_EQ(mn.eval(2), 0.0);
	EXPECT_EQ(mn.eval(3), 0.0);
	// Continuous at 1 from both sides.
	EXPECT_NEAR(mn.eval(1 - 1e-9), mn.eval(1 + 1e-9), 1e-8);
}

TEST(FilterFunction, KernelsSumToOneWithTheirSpans)
{
	struct Case
	{
		Reference<FilterFunction> f;
		int radius_ceil2;
		const char* description;
	};
	Case cases[] = {
	    {new BoxFilterFunction(), 1, "box"},
	    {new GaussianFilterFunction(0.35), 3, "gaussian (standard_deviation=0.350000)"},
	    {new MitchellNetravaliFilterFunction(0.6, 0.2), 4, "mn_cubic (blur=0.600000, ring=0.200000)"},
	};
	for(Case& c : cases)
	{
		SCOPED_TRACE(c.description);
		EXPECT_EQ(c.f->description(), c.description);
		for(int s = 1; s <= 4; ++s)
		{
			const int span = c.f->getFilterSpan(s);
			// The span grows in step with the factor: the gaussian with 3 gives 3, 6, 9 and 12 for
			// factors 1 to 4.
			EXPECT_EQ(span, s * c.radius_ceil2);
			const float* k = c.f->getFilterData(s);
			double sum = 0;
			for(int i = 0; i < span * span; ++i)
				sum += k[i];
			EXPECT_NEAR(sum, 1.0, 1e-5);
			// Symmetric about the block centre when the window is centred on it.
			for(int j = 0; j < span && (span - s) % 2 == 0; ++j)
				for(int i = 0; i < span; ++i)
					EXPECT_NEAR(k[j * span + i], k[(span - 1 - j) * span + (span - 1 - i)], 1e-7);
			// The window stays inside a margin of 4 * factor.
			EXPECT_LE(c.f->getFilterOffset(s) + 1, 4 * s);
			// Cached while the factor stays.
			EXPECT_EQ(c.f->getFilterData(s), k);
		}
	}
	// The box kernel is the block mean.
	BoxFilterFunction box;
	const float* k = box.getFilterData(2);
	for(int i = 0; i < 4; ++i)
		EXPECT_FLOAT_EQ(k[i], 0.25f);
}

TEST(FilterFunction, CollapseOfAConstantFilmIsConstant)
{
	MitchellNetravaliFilterFunction mn(0.6, 0.2);
	const int factor = 2, margin = 8;
	const int span = mn.getFilterSpan(factor);
	const float* kernel = mn.getFilterData(factor);
	// 26 x 22 pixels: without 8 on each side 10 x 6 remain, which factor 2 turns into 5 x 3.
	Image in(2 * margin + 5 * factor, 2 * margin + 3 * factor);
	for(size_t i = 0; i < in.numPixels(); ++i)
		in.getPixel(i) = Colour3<float>(0.5f);
	// Both limits lie above 0.5, so neither may change the result.
	for(float max_value : {1.f, std::numeric_limits<float>::infinity()})
	{
		Image out;
		Image::collapseImageNew(factor, margin, span, kernel, max_value, in, out);
		ASSERT_EQ(out.getWidth(), 5u);
		ASSERT_EQ(out.getHeight(), 3u);
		for(size_t i = 0; i < out.numPixels(); ++i)
			EXPECT_NEAR(out.getPixel(i).g, 0.5f, 1e-5f);
	}
}

TEST(FilterFunction, CollapseWeightsAndClamps)
{
	// Box, factor 2, margin 1: output (x, y) is the mean of in(1 + 2x .. 2 + 2x, 1 + 2y .. 2 + 2y).
	BoxFilterFunction box;
	Image in(6, 4);
	for(unsigned int y = 0; y < 4; ++y)
		for(unsigned int x = 0; x < 6; ++x)
			in.setPixel(x, y, Colour3<float>((float)(x + 10 * y), -1.f, 3.f));
	Image out;
	// The limit 17 lies between the two block means in red: 16.5 passes and (13 + 14 + 23 + 24) /
	// 4 = 18.5 is cut.
	Image::collapseImageNew(2, 1, box.getFilterSpan(2), box.getFilterData(2), 17.f, in, out);
	ASSERT_EQ(out.getWidth(), 2u);
	ASSERT_EQ(out.getHeight(), 1u);
	EXPECT_FLOAT_EQ(out.getPixel(0, 0).r, (11 + 12 + 21 + 22) / 4.f);
	EXPECT_FLOAT_EQ(out.getPixel(1, 0).r, 17.f); // 18.5 clamped
	// The mean of green is -1, so this shows the lower clamp at 0.
	EXPECT_EQ(out.getPixel(0, 0).g, 0.f);
	EXPECT_EQ(out.getPixel(0, 0).b, 3.f);
}
