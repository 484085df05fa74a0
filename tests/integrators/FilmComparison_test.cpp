// The film comparison itself: independent noisy renders of one image pass, and fail at the stated rate; a 3 %
// brighter image, a local bright patch, or films of a different constant fail.
#include "FilmComparison.h"

#include "utils/MTwister.h"

#include <gtest/gtest.h>

using namespace testscenes;

namespace
{
const unsigned int w = 24, h = 24;

// Pixel i of the true image is 1 + i / (w h) (row 5 times patch); each seed adds noise of 20 % (times noise).
FilmRenderer noisyFilm(double gain, double patch = 1.0, double noise_scale = 1.0)
{
	return [gain, patch, noise_scale](unsigned int seed, MasterBuffer& film)
	{
		MTwister rng(seed);
		const double count = 100;
		Image& layer = film.getLayers()[0];
		for(unsigned int i = 0; i < w * h; ++i)
		{
			double v = gain * (1.0 + (double)i / (w * h)) * (i / w == 5 ? patch : 1.0);
			double noise = 0;
			for(int k = 0; k < 12; ++k)
				noise += rng.unitRandom() - 0.5;
			layer.getData()[i].g = (float)(count * v * (1 + 0.2 * noise_scale * noise));
		}
		return count;
	};
}
} // namespace

TEST(FilmComparison, PassesWithinNoiseAndCatchesBias)
{
	const FilmStats ref = filmStats(noisyFilm(1.0), w, h, seedRange(1, 6));
	struct Case
	{
		double gain, patch;
		bool pass;
	};
	for(const Case& c : {Case{1.0, 1.0, true}, Case{1.03, 1.0, false}, Case{1.0, 1.4, false}})
	{
		const FilmComparison r = compareFilms(filmStats(noisyFilm(c.gain, c.patch), w, h, seedRange(100, 6)), ref);
		EXPECT_EQ(r.pass, c.pass) << "gain " << c.gain << " patch " << c.patch << ": " << r.report;
	}
	// Noiseless films must match exactly where they are lit.
	const FilmRenderer flat = [](unsigned int, MasterBuffer& film)
	{
		film.getLayers()[0].getData()[7].g = 2.0f;
		return 1.0;
	};
	const FilmRenderer flat2 = [](unsigned int, MasterBuffer& film)
	{
		film.getLayers()[0].getData()[7].g = 2.01f;
		return 1.0;
	};
	EXPECT_TRUE(compareFilms(filmStats(flat, w, h, seedRange(1, 4)), filmStats(flat, w, h, seedRange(9, 4))).pass);
	const FilmComparison diff =
	    compareFilms(filmStats(flat2, w, h, seedRange(1, 4)), filmStats(flat, w, h, seedRange(9, 4)), 3.0, 0.02);
	EXPECT_EQ(diff.outliers, 1u);
}

// Unbiased pairs of films fail at no more than the stated rate, and not far below it (the allowance has no
// free passes), for equal and unequal noise on the two sides: a rate of 5 % here, where 1,000 comparisons
// measure it to about 0.7 %. (Below it for unequal noise: the degrees of freedom of Welch's approximation are
// a little low for so few seeds, and the allowed count is whole.)
TEST(FilmComparison, NoiseAloneFailsAtTheStatedRate)
{
	const double rate = 0.05;
	const unsigned int comparisons = 1000, seeds = 6;
	for(const double noise : {1.0, 3.0})
	{
		unsigned int failed = 0;
		for(unsigned int i = 0; i < comparisons; ++i)
		{
			const FilmStats a = filmStats(noisyFilm(1.0, 1.0, noise), w, h, seedRange(1 + 2 * seeds * i, seeds));
			const FilmStats b = filmStats(noisyFilm(1.0), w, h, seedRange(1 + 2 * seeds * i + seeds, seeds));
			failed += compareFilms(a, b, 3.0, 1.0, rate).pass ? 0 : 1; // the pixels alone
		}
		const double measured = (double)failed / comparisons;
		std::cout << "noise " << noise << " times the other side's: " << measured
		          << " of the comparisons failed, stated " << rate << std::endl;
		EXPECT_LE(measured, rate + 4 * std::sqrt(rate * (1 - rate) / comparisons)) << noise;
		EXPECT_GE(measured, rate / 4) << noise;
	}
}
