// Per-pixel agreement between the samplers on the Cornell box, the glass sphere and the fog box (heavy,
// release stage): each film's pixels over several seeds within noise, the global means within 1 %.
#include "FilmComparison.h"
#include "TestScenes.h"

#include "integrators/HybridRenderer.h"
#include "integrators/MetropolisRenderer.h"
#include "integrators/PathTraceRenderer.h"

#include <gtest/gtest.h>

using namespace testscenes;

namespace
{
const Rect2<double> full_film(Vec2<double>(0, 0), Vec2<double>(1, 1));
const unsigned int film_size = 16;
const unsigned int num_seeds = 8;
const unsigned int parallel = 4;

enum SamplerKind
{
	PT,
	MLT,
	HYBRID
};

using SceneBuilder = void (*)(Scene&);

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

// Renders n samples of a sampler (over the bidirectional or unidirectional builder) into the film.
FilmRenderer samplerFilm(SceneBuilder build, SamplerKind kind, bool bidirectional, unsigned int n)
{
	return [=](unsigned int seed, MasterBuffer& film)
	{
		Scene scene;
		scene.settings.bidirectional = bidirectional;
		build(scene);
		MTwister rng(seed * 7919u + (unsigned int)kind * 31u + (bidirectional ? 1u : 0u));
		std::unique_ptr<PathSampler> sampler;
		if(kind == PT)
			sampler =
			    std::make_unique<PathTraceRenderer>(scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL,
			                                        full_film, scene.settings, film, 0.0, 1.0);
		else if(kind == MLT)
			sampler =
			    std::make_unique<MetropolisRenderer>(scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL,
			                                         full_film, scene.settings, film, 0.0, 1.0);
		else
			sampler = std::make_unique<HybridRenderer>(scene.context, *scene.world, rng, full_film, scene.settings,
			                                           film, 0.0, 1.0);
		for(unsigned int i = 0; i < n; ++i)
			sampler->run(1.0);
		sampler.reset(); // flushes the film
		return (double)n;
	};
}

void expectAgreement(SamplerKind a_kind, bool a_bidi, unsigned int a_n, SamplerKind b_kind, bool b_bidi,
                     unsigned int b_n)
{
	for(const NamedScene& s : scenes)
	{
		const FilmStats a = filmStats(samplerFilm(s.build, a_kind, a_bidi, a_n), film_size, film_size,
		                              seedRange(1, num_seeds), parallel);
		const FilmStats b = filmStats(samplerFilm(s.build, b_kind, b_bidi, b_n), film_size, film_size,
		                              seedRange(101, num_seeds), parallel);
		const FilmComparison c = compareFilms(a, b);
		EXPECT_TRUE(c.pass) << s.name << ": " << c.report;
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
