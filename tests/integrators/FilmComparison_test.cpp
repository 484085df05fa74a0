// The film comparison itself: independent noisy renders of one image pass; a 3 % brighter image, a local
// bright patch, or films of a different constant fail.
#include "FilmComparison.h"

#include "utils/MTwister.h"

#include <gtest/gtest.h>

using namespace testscenes;

namespace
{
const unsigned int w = 24, h = 24;

// Pixel i of the true image is 1 + i / (w h) (row 5 times patch); each seed adds noise of 20 %.
FilmRenderer noisyFilm(double gain, double patch = 1.0)
{
	return [gain, patch](unsigned int seed, MasterBuffer& film)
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
			layer.getData()[i].g = (float)(count * v * (1 + 0.2 * noise));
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
