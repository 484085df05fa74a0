#pragma once

// A FilmRenderer (FilmComparison.h) for one of the samplers over a programmatic scene: each seed builds its own
// scene (so seeds may render in parallel) and takes n samples over the whole film.
#include "FilmComparison.h"
#include "TestScenes.h"

#include "integrators/HybridRenderer.h"
#include "integrators/MetropolisRenderer.h"
#include "integrators/PathTraceRenderer.h"

#include <memory>

namespace testscenes
{

enum SamplerKind
{
	PT,
	MLT,
	HYBRID
};

using SceneBuilder = void (*)(Scene&);

// A sampler of the kind over the whole film of the scene (its settings choose the builder).
inline std::unique_ptr<PathSampler> makeSampler(SamplerKind kind, Scene& scene, MTwister& rng, MasterBuffer& film)
{
	const Rect2<double> full_film(Vec2<double>(0, 0), Vec2<double>(1, 1));
	if(kind == PT)
		return std::make_unique<PathTraceRenderer>(scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL,
		                                           full_film, scene.settings, film, 0.0, 1.0);
	if(kind == MLT)
		return std::make_unique<MetropolisRenderer>(scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL,
		                                            full_film, scene.settings, film, 0.0, 1.0);
	return std::make_unique<HybridRenderer>(scene.context, *scene.world, rng, full_film, scene.settings, film, 0.0,
	                                        1.0);
}

// Renders n samples of a sampler (over the bidirectional or unidirectional builder) into the film.
inline FilmRenderer samplerFilm(SceneBuilder build, SamplerKind kind, bool bidirectional, unsigned int n)
{
	return [=](unsigned int seed, MasterBuffer& film)
	{
		Scene scene;
		scene.settings.bidirectional = bidirectional;
		build(scene);
		MTwister rng(seed * 7919u + (unsigned int)kind * 31u + (bidirectional ? 1u : 0u));
		std::unique_ptr<PathSampler> sampler = makeSampler(kind, scene, rng, film);
		for(unsigned int i = 0; i < n; ++i)
			sampler->run(1.0);
		sampler.reset(); // flushes the film
		return (double)n;
	};
}

} // namespace testscenes
