#include "GraphicsTestUtils.h"

#include "graphics/Bitmap.h"
#include "graphics/CircularAperture.h"
#include "graphics/DiffractionFilter.h"
#include "graphics/ImageAperture.h"
#include "graphics/PNGDecoder.h"
#include "spectral/SpectralVector.h"
#include "utils/MTwister.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

namespace
{

// One filter for the whole suite: building it takes a moment under the sanitizers.
class DiffractionFilterTest : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		dir = std::make_unique<graphics_test::ScratchDir>();
		filter =
		    std::make_unique<DiffractionFilter>(1e-3, CircularAperture(Array2d<float>()), dir->root().string(), true);
	}
	static void TearDownTestSuite()
	{
		filter.reset();
		dir.reset();
	}
	static std::unique_ptr<graphics_test::ScratchDir> dir;
	static std::unique_ptr<DiffractionFilter> filter;
};

std::unique_ptr<graphics_test::ScratchDir> DiffractionFilterTest::dir;
std::unique_ptr<DiffractionFilter> DiffractionFilterTest::filter;

SpectralVector uniformWavelengths(float nm)
{
	SpectralVector v;
	for(int i = 0; i < 8; ++i)
		v[i] = nm;
	return v;
}

} // namespace

TEST_F(DiffractionFilterTest, CircularPatternIsTheAiryDisc)
{
	const Array2d<double>& p = filter->pattern;
	const unsigned int n = DiffractionFilter::PATTERN_SIZE;
	ASSERT_EQ(p.getWidth(), n);
	ASSERT_EQ(p.getHeight(), n);
	double sum = 0;
	for(size_t i = 0; i < (size_t)n * n; ++i)
		sum += p.getData()[i];
	EXPECT_NEAR(sum, 1.0, 1e-9);

	// A texel is lambda / (2 D) of angle, so texel k samples the Airy pattern (2 J1(x) / x)^2 at
	// x = pi D theta / lambda = pi k / 2; its first zero (1.22 lambda / D) lies at k = 2.44.
	// With the first zero of J1 at x = 3.8317 this puts the dark ring at 3.8317 / pi lambda / D =
	// 1.22 lambda / D; texels 1 to 6 (through the ring) must follow the Airy values.
	const double peak = p.elem(n / 2, n / 2);
	for(int k = 1; k <= 6; ++k)
	{
		const double x = M_PI * k / 2;
		const double airy = std::pow(2 * std::cyl_bessel_j(1.0, x) / x, 2);
		EXPECT_NEAR(p.elem(n / 2 + k, n / 2) / peak, airy, 0.03 * airy) << k;
		EXPECT_NEAR(p.elem(n / 2, n / 2 - k) / peak, airy, 0.03 * airy) << k;
		EXPECT_NEAR(p.elem(n / 2 - k, n / 2) / peak, airy, 0.03 * airy) << k;
	}
	// A 5 % larger or smaller pattern scale would miss the values around the ring.
	for(double scale : {0.95, 1.05})
	{
		const double x = M_PI * 3 / 2 * scale;
		const double airy = std::pow(2 * std::cyl_bessel_j(1.0, x) / x, 2);
		EXPECT_GT(std::fabs(p.elem(n / 2 + 3, n / 2) / peak - airy), 0.1 * airy) << scale;
	}

	// Angular scale: lambda M / (2 r).
	EXPECT_DOUBLE_EQ(filter->getXYScale(550e-9).x, 550e-9 * 512 / 2e-3);
	EXPECT_DOUBLE_EQ(filter->getXYScale(550e-9).y, filter->getXYScale(550e-9).x);

	EXPECT_TRUE(std::filesystem::exists(dir->path("diffraction_pattern_preview.png")));
}

TEST_F(DiffractionFilterTest, EvaluateIsADensityOverTheOffsets)
{
	const double lambda = 550;
	const double s = filter->getXYScale(lambda * 1e-9).x;
	const unsigned int n = DiffractionFilter::PATTERN_SIZE;
	const SpectralVector wl = uniformWavelengths((float)lambda);
	SpectralVector out;
	// The integral over the offsets at texel resolution.
	double integral = 0;
	const double step = s / n;
	for(unsigned int j = 0; j < n; ++j)
		for(unsigned int k = 0; k < n; ++k)
		{
			filter->evaluate(Vec2<double>((k - n / 2.0) * step, (n / 2.0 - j) * step), wl, out);
			ASSERT_GE(out[0], 0.f);
			integral += out[0] * step * step;
		}
	EXPECT_NEAR(integral, 1.0, 0.01);

	// Outside the pattern: 0.
	filter->evaluate(Vec2<double>(0.6 * s, 0), wl, out);
	EXPECT_EQ(out[3], 0.f);
	filter->evaluate(Vec2<double>(0, -0.6 * s), wl, out);
	EXPECT_EQ(out[3], 0.f);

	// The peak is at offset 0 and scales as 1 / lambda^2.
	SpectralVector two;
	for(int i = 0; i < 8; ++i)
		two[i] = i < 4 ? 400.f : 800.f;
	filter->evaluate(Vec2<double>(0, 0), two, out);
	EXPECT_NEAR(out[0] / out[7], 4.0, 1e-4);
}

TEST_F(DiffractionFilterTest, SampleFilterFollowsEvaluate)
{
	const double lambda = 600;
	const double s = filter->getXYScale(lambda * 1e-9).x;
	const unsigned int n = DiffractionFilter::PATTERN_SIZE;
	const SpectralVector wl = uniformWavelengths((float)lambda);
	// Histogram over the 9 x 9 texels around the centre, against density x texel area.
	const int half = 4, side = 2 * half + 1;
	std::vector<double> counts(side * side, 0.0);
	const int num = 200000;
	MTwister rng(42);
	int outside = 0;
	for(int i = 0; i < num; ++i)
	{
		const Vec2<double> o = filter->sampleFilter(Vec2<float>(rng.unitRandom(), rng.unitRandom()), lambda);
		// The texel that evaluate reads for this offset.
		const int k = (int)std::floor((o.x / s + 0.5 + 0.5 / n) * n) - (int)(n / 2);
		const int j = (int)std::floor((0.5 + 0.5 / n - o.y / s) * n) - (int)(n / 2);
		if(std::abs(k) <= half && std::abs(j) <= half)
			counts[(j + half) * side + (k + half)] += 1;
		else
			++outside;
	}
	double chi2 = 0;
	int dof = 0;
	double expected_inside = 0;
	SpectralVector out;
	for(int j = -half; j <= half; ++j)
		for(int k = -half; k <= half; ++k)
		{
			filter->evaluate(Vec2<double>(k * s / n, -j * s / n), wl, out);
			const double expected = num * out[0] * (s / n) * (s / n);
			expected_inside += expected;
			if(expected < 5)
				continue;
			const double obs = counts[(j + half) * side + (k + half)];
			chi2 += (obs - expected) * (obs - expected) / expected;
			++dof;
		}
	EXPECT_GT(dof, 20);
	EXPECT_LT(chi2, dof + 5 * std::sqrt(2.0 * dof));
	EXPECT_NEAR(outside, num - expected_inside, 5 * std::sqrt((double)num) + 0.01 * num);
}

TEST(DiffractionFilter, PatternOfAnAsymmetricApertureMatchesADirectTransform)
{
	graphics_test::ScratchDir dir;
	// A 4 x 4 picture with an L-shaped opening; each texel becomes a 128 x 128 pupil block.
	const bool open[4][4] = {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 1, 0}, {0, 0, 0, 0}};
	Bitmap b(4, 4, 3, nullptr);
	for(unsigned int y = 0; y < 4; ++y)
		for(unsigned int x = 0; x < 4; ++x)
			for(unsigned int c = 0; c < 3; ++c)
				b.getPixel(x, y)[c] = open[y][x] ? 255 : 0;
	PNGDecoder::write(b, {}, dir.path("l.png"));
	const ImageAperture aperture(dir.path("l.png"), Array2d<float>());
	const DiffractionFilter filter(1e-3, aperture, dir.root().string(), false);
	EXPECT_FALSE(std::filesystem::exists(dir.path("diffraction_pattern_preview.png")));

	const int n = (int)DiffractionFilter::PATTERN_SIZE;
	const int m = (int)DiffractionFilter::PUPIL_SIZE;
	const int block = m / 4;
	// |F(fx, fy)|^2 of the pupil, summed block by block with the closed form of a block's sum.
	const auto power = [&](int fx, int fy)
	{
		const auto blockSum = [&](int f, int start)
		{
			// sum over t in [start, start + block) of exp(-2 pi i f t / n)
			double re = 0, im = 0;
			for(int t = start; t < start + block; ++t)
			{
				re += std::cos(-2 * M_PI * f * t / n);
				im += std::sin(-2 * M_PI * f * t / n);
			}
			return std::make_pair(re, im);
		};
		double re = 0, im = 0;
		for(int y = 0; y < 4; ++y)
			for(int x = 0; x < 4; ++x)
				if(open[y][x])
				{
					const auto [ax, bx] = blockSum(fx, x * block);
					const auto [ay, by] = blockSum(fy, y * block);
					re += ax * ay - bx * by;
					im += ax * by + bx * ay;
				}
		return re * re + im * im;
	};
	const double p0 = power(0, 0);
	const double pat0 = filter.pattern.elem(n / 2, n / 2);
	const int freqs[][2] = {{3, 5}, {1020, 7}, {700, 900}, {1, 1023}, {5, 0}, {0, 9}, {600, 2}};
	for(const auto& f : freqs)
	{
		const double expected = power(f[0], f[1]) / p0;
		const double got = filter.pattern.elem((f[0] + n / 2) % n, (f[1] + n / 2) % n) / pat0;
		EXPECT_NEAR(got, expected, 1e-9 + 1e-6 * expected) << f[0] << "," << f[1];
	}
}
