/*
 * Checks the XYZ to sRGB conversion with white balance: named whites must come out neutral, D65
 * must leave the sRGB matrix almost unchanged, and bad input must either become zero or throw. The
 * tests get a chromaticity pair by name or as numbers, build a converter from it and inspect the
 * converted pixels or the matrices. Pixels are converted in place, passed as a pointer with a
 * count or as an image object.
 */
#include "spectral/ColourSpaceConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
const char* const white_names[] = {"E", "D50", "D55", "D65", "D75", "A", "B", "C", "9300", "F2", "F7", "F11"};

// Y is fixed at 1, so X = x / y and Z = (1 - x - y) / y; y must not be zero. For x = y = 1/3 this
// gives (1, 1, 1).
Colour3<float> whiteXYZ(double x, double y)
{
	return Colour3<float>((float)(x / y), 1.f, (float)((1 - x - y) / y));
}

// A picture with the film image's raw pixel access.
struct TestImage
{
	std::vector<Colour3<float>> pixels;
	Colour3<float>* getData() { return pixels.data(); }
	size_t numPixels() const { return pixels.size(); }
};
} // namespace

TEST(ColourSpaceConverter, EveryNamedWhiteMapsToGrey)
{
	for(const char* name : white_names)
	{
		SCOPED_TRACE(name);
		const Vec2<double> w = ColourSpaceConverter::getWhitepointForWhiteBalance(name);
		const ColourSpaceConverter conv(w.x, w.y);
		Colour3<float> c = whiteXYZ(w.x, w.y);
		conv.convertFromXYZToSRGB(&c, 1);
		// Ratios to red test neutrality apart from brightness, which the bounds on c.r check
		// separately.
		EXPECT_NEAR(c.g / c.r, 1.0, 2e-3);
		EXPECT_NEAR(c.b / c.r, 1.0, 2e-3);
		// The adapted white has the luminance of the destination white.
		EXPECT_GT(c.r, 0.9f);
		EXPECT_LT(c.r, 1.1f);
	}
	const Vec2<double> d65 = ColourSpaceConverter::getWhitepointForWhiteBalance("D65");
	// The expected values are float literals widened to double. 0.31273f and the double 0.31273
	// differ, and EXPECT_EQ allows no rounding.
	EXPECT_EQ(d65.x, (double)0.31273f);
	EXPECT_EQ(d65.y, (double)0.32902f);
	EXPECT_EQ(ColourSpaceConverter::getWhitepointForWhiteBalance("E").x, (double)(1.f / 3.f));
}

TEST(ColourSpaceConverter, D65NeedsNoAdaptation)
{
	const Vec2<double> w = ColourSpaceConverter::getWhitepointForWhiteBalance("D65");
	const ColourSpaceConverter conv(w.x, w.y);
	for(int i = 0; i < 9; ++i)
	{
		// i % 4 == 0 picks indices 0, 4 and 8, the diagonal of a 3x3 matrix held as nine
		// consecutive values, so this compares with the identity.
		EXPECT_NEAR(conv.getAdaptationMatrix()[i], (i % 4 == 0) ? 1.0 : 0.0, 1e-5) << i;
		EXPECT_NEAR(conv.getCombinedMatrix()[i], conv.getSRGBMatrix()[i], 1e-4) << i;
	}
	EXPECT_EQ(conv.getSRGBMatrix()[0], (double)3.24071f);
	EXPECT_EQ(conv.getWhiteX(), w.x);
}

TEST(ColourSpaceConverter, NegativeAndNaNChannelsBecomeZero)
{
	const ColourSpaceConverter conv(0.31273, 0.32902);
	TestImage im;
	im.pixels = {Colour3<float>(0.05f, 0.3f, 0.2f), // spectral blue-green: red < 0
	             Colour3<float>(std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f),
	             Colour3<float>(0.9505f, 1.f, 1.089f)};
	conv.convertFromXYZToSRGB(im);
	EXPECT_EQ(im.pixels[0].r, 0.f);
	EXPECT_GT(im.pixels[0].g, 0.f);
	EXPECT_EQ(im.pixels[1], Colour3<float>(0, 0, 0)); // every channel reads X
	// The third pixel is close to the D65 white with Y = 1, so it must come out near (1, 1, 1)
	// even though it follows two bad pixels.
	EXPECT_NEAR(im.pixels[2].r, 1.f, 2e-3f);
	EXPECT_NEAR(im.pixels[2].g, 1.f, 2e-3f);
	EXPECT_NEAR(im.pixels[2].b, 1.f, 2e-3f);
}

TEST(ColourSpaceConverter, InvalidNamesAreRejected)
{
	// Names must match exactly: a lower-case letter or a trailing space is enough to be rejected.
	for(const char* name : {"d65", "", "D65 ", "F3", "foo"})
	{
		try
		{
			ColourSpaceConverter::getWhitepointForWhiteBalance(name);
			// Reached only when the lookup returned without throwing.
			ADD_FAILURE() << name;
		}
		catch(const ColourSpaceConverterExcep& e)
		{
			EXPECT_EQ(e.what(), std::string("'") + name +
			                        "' is not a valid value for white_balance.  (must be one of D50, D55, F2 etc..)");
		}
	}
}

TEST(ColourSpaceConverter, InvalidChromaticitiesAreRejected)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	// The pairs cover x or y at zero or below, a sum above 1 (0.6 + 0.5 = 1.1 would make z
	// negative), NaN and infinity.
	const double bad[][2] = {{0.3, 0},   {0.3, -0.1}, {0, 0.3},   {-0.2, 0.3},
	                         {0.6, 0.5}, {nan, 0.3},  {0.3, nan}, {inf, 0.3}};
	for(const auto& w : bad)
	{
		SCOPED_TRACE(testing::Message() << w[0] << ", " << w[1]);
		EXPECT_THROW(ColourSpaceConverter(w[0], w[1]), ColourSpaceConverterExcep);
		// Starts from a valid converter so that setWhiteBalance is what throws; the bad pair is
		// then tried in both argument positions.
		ColourSpaceConverter conv(0.33, 0.33);
		EXPECT_THROW(conv.setWhiteBalance(0.33, 0.33, w[0], w[1]), ColourSpaceConverterExcep);
		EXPECT_THROW(conv.setWhiteBalance(w[0], w[1], 0.33, 0.33), ColourSpaceConverterExcep);
	}
	// The edge of the chromaticity triangle is still valid.
	EXPECT_NO_THROW(ColourSpaceConverter(0.5, 0.5));
}
