// The region comparison of the driver agreement suite on synthetic pictures of known noise: the distribution
// tails it rests on, noise alone failing at the stated rate, a bias confined to one region failing, and the
// reported smallest visible bias.
#include "tests/render/DriverAgreement.h"

#include "utils/MTwister.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace driveragreement;

namespace
{

const int grid = 4;

// A normal deviate (the sum of twelve uniform ones).
double gauss(MTwister& rng)
{
	double s = 0;
	for(int i = 0; i < 12; ++i)
		s += rng.unitRandom();
	return s - 6;
}

struct Noise
{
	double common;  // relative, shared by R, G and B of a region (as a brighter or darker seed is)
	double channel; // relative, each channel its own
};

// One seed's picture of grid x grid pixels, one pixel a region. Region r has a colour of its own times
// (1 + noise); region `biased`, when not -1, is times bias in the channels of the mask (bit c for channel c).
Picture noisyPicture(MTwister& rng, Noise noise, int biased, double bias, int mask)
{
	Picture p;
	p.width = p.height = grid;
	p.rgb.resize((size_t)grid * grid * 3);
	for(int r = 0; r < grid * grid; ++r)
	{
		const double common = noise.common * gauss(rng);
		const double base[3] = {0.2 + 0.05 * r, 0.3 + 0.02 * r, 0.1 + 0.04 * r};
		for(int c = 0; c < 3; ++c)
			p.rgb[(size_t)r * 3 + c] = (float)(base[c] * (1 + common + noise.channel * gauss(rng)) *
			                                   (r == biased && (mask >> c & 1) ? bias : 1.0));
	}
	return p;
}

PictureStats noisyStats(MTwister& rng, size_t seeds, Noise noise, int biased = -1, double bias = 1, int mask = 7)
{
	std::vector<Picture> pictures;
	for(size_t k = 0; k < seeds; ++k)
		pictures.push_back(noisyPicture(rng, noise, biased, bias, mask));
	return pictureStats(pictures, grid);
}

} // namespace

TEST(PictureComparison, DistributionTails)
{
	// I_x(a, 1) = x^a; an F of 2 and d degrees of freedom has the tail (1 + 2 f / d)^(-d / 2).
	for(const double x : {0.1, 0.5, 0.93})
		for(const double a : {0.5, 3.0, 7.5})
			EXPECT_NEAR(testscenes::incompleteBeta(x, a, 1), std::pow(x, a), 1e-12) << x << " " << a;
	for(const double f : {0.3, 4.0, 60.0})
		for(const double d : {3.0, 12.0, 61.0})
			EXPECT_NEAR(testscenes::fUpperTail(f, 2, d), std::pow(1 + 2 * f / d, -d / 2), 1e-12) << f << " " << d;
	// Tabled points: t of 14 at 2.1448 (5 %), F of 3 and 12 at 3.4903 (5 %) and 5.9525 (1 %).
	EXPECT_NEAR(testscenes::studentTwoSidedTail(2.1448, 14), 0.05, 1e-5);
	EXPECT_NEAR(testscenes::fUpperTail(3.4903, 3, 12), 0.05, 1e-5);
	EXPECT_NEAR(testscenes::fUpperTail(5.9525, 3, 12), 0.01, 1e-5);
	// One channel: the statistic is the square of Welch's t.
	EXPECT_NEAR(hotellingTail(9.0, 1, 14), testscenes::studentTwoSidedTail(3.0, 14), 1e-12);
}

// One region brighter or darker by 1.5 %, or one of its channels by 3 %, at a noise of 0.2 % on the difference of
// the seeds' means (R, G and B of a region mostly moving together): the comparison fails on that region
// alone. Noise alone passes.
TEST(PictureComparison, OneBiasedRegionFails)
{
	const Noise noise{0.008, 0.003};
	const struct
	{
		int region;
		double bias;
		int mask;
	} cases[] = {{-1, 1.0, 7}, {5, 1.015, 7}, {5, 0.985, 7}, {12, 1.015, 7}, {0, 1.03, 4}, {10, 1.03, 1}};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "region " << c.region << " times " << c.bias << " in channels " << c.mask);
		MTwister rng(17 + (unsigned long)(c.region + 1));
		const PictureStats ref = noisyStats(rng, 32, noise);
		const PictureComparison r = comparePictures(noisyStats(rng, 32, noise, c.region, c.bias, c.mask), ref);
		EXPECT_EQ(r.pass, c.region < 0) << r.report;
		EXPECT_EQ(r.outliers, c.region < 0 ? 0 : 1) << r.report;
		if(c.region >= 0)
		{
			EXPECT_EQ(r.worst_region, c.region) << r.report;
		}
		EXPECT_LT(r.visible_bias, 0.015) << r.report;
	}
}

// The reported visible change of a region is the one that alone reaches its critical value: the reference's own
// means with that region changed by a little more fail, by a little less pass.
TEST(PictureComparison, VisibleBiasIsTheChangeThatFails)
{
	MTwister rng(5);
	const PictureStats ref = noisyStats(rng, 32, Noise{0.01, 0.004});
	const PictureComparison same = comparePictures(ref, ref);
	ASSERT_TRUE(same.pass) << same.report;
	EXPECT_EQ(same.compared, grid * grid);
	EXPECT_GT(same.visible_bias, 0.0);
	EXPECT_LE(same.visible_bias_median, same.visible_bias);
	const int r = same.visible_worst_region;
	for(const double f : {0.99, 1.01})
	{
		PictureStats changed = ref;
		for(int c = 0; c < 3; ++c)
			changed.region_mean[(size_t)r * 3 + c] *= 1 + f * same.visible_bias;
		EXPECT_EQ(comparePictures(changed, ref).pass, f < 1) << f << ": " << comparePictures(changed, ref).report;
	}
}

// Unbiased pairs fail at the stated rate, for equal and unequal noise on the two sides and few or many seeds
// (a rate of 5 % here, where 1,000 comparisons measure it to about 0.7 %).
TEST(PictureComparison, NoiseAloneFailsAtTheStatedRate)
{
	const struct
	{
		size_t seeds;
		Noise mode, ref;
	} cases[] = {
	    {32, {0.01, 0.004}, {0.01, 0.004}}, {32, {0.03, 0.01}, {0.01, 0.004}}, {8, {0.01, 0.004}, {0.02, 0.01}}};
	const double rate = 0.05;
	const int comparisons = 1000;
	for(const auto& c : cases)
	{
		MTwister rng(3 + c.seeds);
		int failed = 0;
		for(int i = 0; i < comparisons; ++i)
			if(!comparePictures(noisyStats(rng, c.seeds, c.mode), noisyStats(rng, c.seeds, c.ref), kRegionTolerance,
			                    kSigmas, rate)
			        .pass)
				++failed;
		const double measured = (double)failed / comparisons;
		std::cout << c.seeds << " seeds a side, noise " << c.mode.common << " + " << c.mode.channel << " against "
		          << c.ref.common << " + " << c.ref.channel << ": " << measured << " of the comparisons failed, stated "
		          << rate << std::endl;
		EXPECT_NEAR(measured, rate, 4 * std::sqrt(rate * (1 - rate) / comparisons)) << c.seeds << " seeds";
	}
}
