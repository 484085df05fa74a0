/*
 * Tests ImageFilter::convolveImage against known results: a delta kernel must reproduce or shift
 * the picture, and a small random kernel must match a direct spatial sum. Pixels come from a
 * seeded generator, so repeated runs see the same input. One FFTPlan is handed from call to call
 * within a test, so its reuse is tested along with the arithmetic.
 */
#include "graphics/FFTPlan.h"
#include "graphics/Image.h"
#include "graphics/ImageFilter.h"
#include "utils/MTwister.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

Image randomImage(unsigned int w, unsigned int h, unsigned int seed)
{
	MTwister rng(seed);
	Image img(w, h);
	for(size_t i = 0; i < img.numPixels(); ++i)
		img.getPixel(i) = Colour3<float>(rng.unitRandom(), rng.unitRandom() * 2, rng.unitRandom() - 0.5f);
	return img;
}

Image zeroImage(unsigned int w, unsigned int h)
{
	Image img(w, h);
	img.zero();
	return img;
}

} // namespace

TEST(ImageFilter, GoodSizes)
{
	EXPECT_EQ(FFTPlan::goodSize(1), 1);
	EXPECT_EQ(FFTPlan::goodSize(11), 12);
	EXPECT_EQ(FFTPlan::goodSize(576), 576);
	EXPECT_EQ(FFTPlan::goodSize(1536), 1536);
	EXPECT_EQ(FFTPlan::goodSize(1025 + 512), 1568); // 2^5 * 7^2
}

TEST(ImageFilter, CentredDeltaReproducesAndOffsetDeltaShifts)
{
	const Image in = randomImage(64, 40, 3);
	Image filter = zeroImage(513, 513);
	// For a side of 513 the centre is 513 / 2 = 256, so a single weight of 1 there is the identity
	// kernel.
	filter.setPixel(256, 256, Colour3<float>(1.f));
	FFTPlan plan;
	Image out;
	ImageFilter::convolveImage(in, filter, out, plan);
	ASSERT_EQ(out.getWidth(), 64u);
	ASSERT_EQ(out.getHeight(), 40u);
	for(size_t i = 0; i < in.numPixels(); ++i)
		for(unsigned int c = 0; c < 3; ++c)
			EXPECT_NEAR(out.getPixel(i)[c], in.getPixel(i)[c], 1e-5f);

	// One pixel right of the centre: the picture moves one pixel right; the first column is empty.
	filter.setPixel(256, 256, Colour3<float>(0.f));
	filter.setPixel(257, 256, Colour3<float>(1.f));
	// out still holds the first result, so the call has to overwrite it and not add to it.
	ImageFilter::convolveImage(in, filter, out, plan);
	for(unsigned int y = 0; y < 40; ++y)
	{
		EXPECT_NEAR(out.getPixel(0, y).r, 0.f, 1e-5f);
		for(unsigned int x = 1; x < 64; ++x)
			EXPECT_NEAR(out.getPixel(x, y).g, in.getPixel(x - 1, y).g, 1e-5f);
	}
}

TEST(ImageFilter, AgreesWithDirectConvolution)
{
	const Image in = randomImage(23, 17, 5);
	const Image filter = randomImage(7, 6, 9); // even height: centre row 3
	FFTPlan plan;
	Image out;
	ImageFilter::convolveImage(in, filter, out, plan);
	const int cx = 3, cy = 3;
	for(int y = 0; y < 17; ++y)
		for(int x = 0; x < 23; ++x)
			for(unsigned int c = 0; c < 3; ++c)
			{
				double sum = 0;
				for(int yy = 0; yy < 17; ++yy)
					for(int xx = 0; xx < 23; ++xx)
					{
						// Output x takes input xx through kernel column x - xx + 3: x = 5 and xx =
						// 4 read column 4. Input outside the picture counts as zero.
						const int fx = x - xx + cx, fy = y - yy + cy;
						if(fx >= 0 && fx < 7 && fy >= 0 && fy < 6)
							sum += (double)in.getPixel(xx, yy)[c] * filter.getPixel(fx, fy)[c];
					}
				EXPECT_NEAR(out.getPixel(x, y)[c], sum, 1e-5) << x << "," << y << "," << c;
			}

	// The plan is reused for the same size and rebuilt for another.
	const Image small = randomImage(5, 4, 11);
	Image out2;
	ImageFilter::convolveImage(small, filter, out2, plan);
	EXPECT_EQ(out2.getWidth(), 5u);
	// Equality is exact below, so nothing of the 5 x 4 call may linger in the plan or in out2.
	ImageFilter::convolveImage(in, filter, out2, plan);
	for(size_t i = 0; i < out.numPixels(); ++i)
		EXPECT_EQ(out2.getPixel(i), out.getPixel(i));
}
