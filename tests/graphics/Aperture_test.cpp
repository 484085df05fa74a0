/*
 * Checks that the disc, bladed and image apertures agree with themselves: where they let light
 * through, how dense their samples are and where those samples fall. Positions are points of the
 * unit square, with the disc of radius 0.5 centred in it. chiSquareRatio compares a histogram of
 * samples with the stated density, and a result below 1 passes. Image apertures read pictures that
 * writeGreyPNG has first put into a scratch directory, and apertureError turns a rejected
 * constructor call into text to compare.
 */
#include "GraphicsTestUtils.h"

#include "graphics/ApertureExcep.h"
#include "graphics/Bitmap.h"
#include "graphics/CircularAperture.h"
#include "graphics/GeneratedAperture.h"
#include "graphics/ImageAperture.h"
#include "graphics/PNGDecoder.h"
#include "utils/MTwister.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{

// Chi-square of a histogram of `num` samples of the aperture over a bins x bins grid of the unit
// square against the density pdf * visibility, integrated on a fine grid. Bins expecting fewer
// than 5 samples are pooled into one. Returns chi^2 / (its 1e-6 critical value, roughly).
double chiSquareRatio(const Aperture& aperture, int num, int bins)
{
	// A fixed seed keeps the ratio the same from run to run, so a pass cannot turn into a chance
	// failure.
	MTwister rng(12345);
	std::vector<double> counts((size_t)bins * bins, 0.0);
	for(int i = 0; i < num; ++i)
	{
		const Vec2<double> p = aperture.sampleAperture(Vec2<float>(rng.unitRandom(), rng.unitRandom()));
		EXPECT_GT(aperture.visibility(p), 0.0);
		// A coordinate of exactly 1 would index one past the end: with 16 bins it gives 16,
		// clamped to 15.
		const int bx = std::min(bins - 1, (int)(p.x * bins));
		const int by = std::min(bins - 1, (int)(p.y * bins));
		counts[(size_t)by * bins + bx] += 1;
	}
	const int sub = 32;
	double chi2 = 0, pooled_obs = 0, pooled_exp = 0;
	// Starts at -1 because the fixed sample total takes away one degree of freedom. With all 256
	// bins of a 16 x 16 grid counted it ends at 255, and the limit is 255 + 5 * sqrt(510), about
	// 368.
	int dof = -1;
	for(int by = 0; by < bins; ++by)
		for(int bx = 0; bx < bins; ++bx)
		{
			double open = 0;
			for(int j = 0; j < sub; ++j)
				for(int i = 0; i < sub; ++i)
					open += aperture.visibility(
					            Vec2<double>((bx + (i + 0.5) / sub) / bins, (by + (j + 0.5) / sub) / bins)) > 0
					            ? 1
					            : 0;
			// For example, 30000 samples at density 4/3 over 4 x 4 bins give 2500 for a fully open
			// bin.
			const double expected = num * aperture.pdf() * open / (sub * sub) / (bins * bins);
			const double obs = counts[(size_t)by * bins + bx];
			if(expected < 5)
			{
				pooled_obs += obs;
				pooled_exp += expected;
				continue;
			}
			chi2 += (obs - expected) * (obs - expected) / expected;
			++dof;
		}
	// A pool expecting fewer than 5 is left out altogether. Samples on closed points are still
	// caught by the visibility check in the sampling loop.
	if(pooled_exp >= 5)
	{
		chi2 += (pooled_obs - pooled_exp) * (pooled_obs - pooled_exp) / pooled_exp;
		++dof;
	}
	// Mean dof, standard deviation sqrt(2 dof): 5 standard deviations is far beyond p = 1e-6.
	return chi2 / (dof + 5.0 * std::sqrt(2.0 * dof));
}

void writeGreyPNG(const std::string& path, unsigned int w, unsigned int h,
                  const std::function<unsigned char(unsigned int, unsigned int)>& value)
{
	Bitmap b(w, h, 3, nullptr);
	for(unsigned int y = 0; y < h; ++y)
		for(unsigned int x = 0; x < w; ++x)
			for(unsigned int c = 0; c < 3; ++c)
				b.getPixel(x, y)[c] = value(x, y);
	PNGDecoder::write(b, {}, path);
}

// Returns the message of the ApertureExcep that f throws. Other exception types pass through and
// fail the test.
std::string apertureError(const std::function<void()>& f)
{
	try
	{
		f();
	}
	catch(const ApertureExcep& e)
	{
		return e.what();
	}
	return "(no exception)";
}

} // namespace

TEST(Aperture, CircularDisc)
{
	// The extra parentheses keep this from being parsed as a function declaration.
	const CircularAperture a((Array2d<float>()));
	// The density is one over the disc's area, pi * 0.5^2 = pi / 4.
	EXPECT_DOUBLE_EQ(a.pdf(), 4.0 / M_PI);
	EXPECT_EQ(a.visibility(Vec2<double>(0.5, 0.5)), 1.0);
	EXPECT_EQ(a.visibility(Vec2<double>(0.01, 0.01)), 0.0);
	EXPECT_EQ(a.visibility(Vec2<double>(0.5, 0.999)), 1.0);
	// Extreme sample values stay inside the open disc.
	for(float u : {0.f, 1.f})
		for(float v : {0.f, 0.25f, 1.f})
			EXPECT_EQ(a.visibility(a.sampleAperture(Vec2<float>(u, v))), 1.0);
	EXPECT_LT(chiSquareRatio(a, 100000, 16), 1.0);

	Array2d<double> map;
	a.getVisibilityMap(map);
	ASSERT_EQ(map.getWidth(), Aperture::RESOLUTION);
	ASSERT_EQ(map.getHeight(), Aperture::RESOLUTION);
	double open = 0;
	for(size_t i = 0; i < map.getWidth() * map.getHeight(); ++i)
		open += map.getData()[i];
	// The divisor is RESOLUTION squared written out, so the two must change together.
	EXPECT_NEAR(open / (1024.0 * 1024.0), M_PI / 4, 1e-3);
}

TEST(Aperture, CircularWithObstacleMap)
{
	// The right half is blocked.
	Array2d<float> obstacle(4, 4);
	for(unsigned int y = 0; y < 4; ++y)
		for(unsigned int x = 0; x < 4; ++x)
			obstacle.elem(x, y) = x < 2 ? 1.f : 0.f;
	const CircularAperture a(obstacle);
	EXPECT_EQ(a.visibility(Vec2<double>(0.3, 0.5)), 1.0);
	EXPECT_EQ(a.visibility(Vec2<double>(0.7, 0.5)), 0.0);
	// The density is still that of the whole disc, although half of it is blocked.
	EXPECT_DOUBLE_EQ(a.pdf(), 4.0 / M_PI);
}

TEST(Aperture, GeneratedParametersAreChecked)
{
	const Array2d<float> none;
	EXPECT_EQ(apertureError([&] { GeneratedAperture(2, 0.5, 1.0, 0, none); }), "num_blades must be >= 3");
	EXPECT_EQ(apertureError([&] { GeneratedAperture(6, 0.0, 1.0, 0, none); }), "blade_offset must be > 0");
	EXPECT_EQ(apertureError([&] { GeneratedAperture(6, 0.2, 0.1, 0, none); }),
	          "blade_curvature_radius must be >= blade_offset");
	// The order of the checks.
	EXPECT_EQ(apertureError([&] { GeneratedAperture(1, 0.0, -1.0, 0, none); }), "num_blades must be >= 3");
}

TEST(Aperture, GeneratedIrisIsOpenInsideItsBlades)
{
	const GeneratedAperture a(6, 0.6, 2.0, 0.3, Array2d<float>());
	EXPECT_EQ(a.visibility(Vec2<double>(0.5, 0.5)), 1.0);
	// This point is 0.48 from the centre, inside the full disc, so it is the blades that close it.
	EXPECT_EQ(a.visibility(Vec2<double>(0.02, 0.5)), 0.0);
	// Smaller opening than the full disc: a higher density.
	EXPECT_GT(a.pdf(), 4.0 / M_PI);
	EXPECT_LT(chiSquareRatio(a, 100000, 16), 1.0);
}

TEST(Aperture, ImageAperture)
{
	graphics_test::ScratchDir dir;
	// A 2 x 2 picture: three open quadrants, one closed (bottom right).
	writeGreyPNG(dir.path("quad.png"), 2, 2,
	             [](unsigned int x, unsigned int y) { return (x == 1 && y == 1) ? 0 : 255; });
	const ImageAperture a(dir.path("quad.png"), Array2d<float>());
	EXPECT_NEAR(a.pdf(), 4.0 / 3.0, 1e-12);
	EXPECT_EQ(a.visibility(Vec2<double>(0.25, 0.25)), 1.0);
	EXPECT_EQ(a.visibility(Vec2<double>(0.75, 0.75)), 0.0);
	// Each of the 4 x 4 bins lies within one quadrant, so twelve are fully open and four expect
	// nothing.
	EXPECT_LT(chiSquareRatio(a, 30000, 4), 1.0);

	// A 2048 picture is box-filtered down: alternate columns give 0.5.
	writeGreyPNG(dir.path("stripes.png"), 2048, 2048, [](unsigned int x, unsigned int) { return x % 2 ? 255 : 0; });
	// Halving 2048 columns to 1024 averages each dark column with its bright neighbour.
	const ImageAperture s(dir.path("stripes.png"), Array2d<float>());
	EXPECT_NEAR(s.visibility(Vec2<double>(0.3, 0.6)), 0.5, 1e-6);
	EXPECT_DOUBLE_EQ(s.pdf(), 1.0);

	writeGreyPNG(dir.path("bad.png"), 300, 200, [](unsigned int, unsigned int) { return 255; });
	EXPECT_EQ(apertureError([&] { ImageAperture(dir.path("bad.png"), Array2d<float>()); }),
	          "Aperture image width and height must be a power of 2 and equal.");
	writeGreyPNG(dir.path("closed.png"), 4, 4, [](unsigned int, unsigned int) { return 0; });
	// With no open area, a density of one over that area would not be finite.
	EXPECT_EQ(apertureError([&] { ImageAperture(dir.path("closed.png"), Array2d<float>()); }),
	          "Aperture image is fully closed.");
	const std::string missing = dir.path("missing.png");
	// rfind from position 0 gives 0 only if the message starts with this prefix. The reader's own
	// text after it is left unchecked.
	EXPECT_EQ(apertureError([&] { ImageAperture(missing, Array2d<float>()); })
	              .rfind("Failed to read aperture image '" + missing + "': ", 0),
	          0u);
}
