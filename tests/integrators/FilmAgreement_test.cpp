// Per-pixel agreement between the samplers on the Cornell box, the glass sphere and the fog box (heavy,
// release stage): each film's pixels over several seeds within noise, the global means within 1 %.
#include "FilmComparison.h"
#include "SamplerFilm.h"
#include "TestScenes.h"

#include <gtest/gtest.h>

using namespace testscenes;

namespace
{
// Renders three scenes with different samplers and checks that their films agree within noise.
// Each scene goes in as a builder function, filmStats gathers pixel means and variances over eight
// seeds, four at a time, and compareFilms judges the pair.
const unsigned int film_size = 16;
const unsigned int num_seeds = 8;
const unsigned int parallel = 4;

void glassSphereScene(Scene& s)
{
	glassSphere(s);
}
void fogBoxScene(Scene& s)
{
	fogBox(s);
}

struct NamedScene
{
	const char* name;
	SceneBuilder build;
};
const NamedScene scenes[] = {{"Cornell box", cornellBox}, {"glass sphere", glassSphereScene}, {"fog box", fogBoxScene}};

void expectAgreement(SamplerKind a_kind, bool a_bidi, unsigned int a_n, SamplerKind b_kind, bool b_bidi,
                     unsigned int b_n)
{
	for(const NamedScene& s : scenes)
	{
		const FilmStats a = filmStats(samplerFilm(s.build, a_kind, a_bidi, a_n), film_size, film_size,
		                              seedRange(1, num_seeds), parallel);
		// Seeds 101 to 108 share none with side a's 1 to 8: compareFilms adds the two variances,
		// which needs independent films.
		const FilmStats b = filmStats(samplerFilm(s.build, b_kind, b_bidi, b_n), film_size, film_size,
		                              seedRange(101, num_seeds), parallel);
		// With eight seeds a side and equal variances, the test has 4 / (1/7 + 1/7) = 14 degrees
		// of freedom.
		const FilmComparison c = compareFilms(a, b);
		EXPECT_TRUE(c.pass) << s.name << ": " << c.report;
		// Two black films would pass compareFilms with ratio 1 and no pixels compared, so the
		// reference must hold light.
		EXPECT_GT(b.total, 0) << s.name;
	}
}
} // namespace

TEST(Agreement, BidiVsUniPerPixel)
{
	expectAgreement(PT, true, 40000, PT, false, 80000);
}

TEST(Agreement, MLTvsPTPerPixel)
{
	expectAgreement(MLT, false, 80000, PT, false, 80000);
}

TEST(Agreement, HybridVsPTPerPixel)
{
	expectAgreement(HYBRID, false, 80000, PT, false, 80000);
}

// The Metropolis and hybrid samplers over the bidirectional builder.
TEST(Agreement, BidiSamplersVsPTPerPixel)
{
	for(const NamedScene& s : scenes)
	{
		// Rendered once per scene and compared with both samplers below, whose seeds start at 301
		// to stay independent of it.
		const FilmStats pt =
		    filmStats(samplerFilm(s.build, PT, true, 40000), film_size, film_size, seedRange(201, num_seeds), parallel);
		for(const SamplerKind kind : {MLT, HYBRID})
		{
			const FilmComparison c = compareFilms(filmStats(samplerFilm(s.build, kind, true, 40000), film_size,
			                                                film_size, seedRange(301, num_seeds), parallel),
			                                      pt);
			EXPECT_TRUE(c.pass) << s.name << (kind == MLT ? ", Metropolis: " : ", hybrid: ") << c.report;
		}
	}
}
