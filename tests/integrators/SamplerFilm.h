#pragma once

// A FilmRenderer (FilmComparison.h) for one of the samplers over a programmatic scene, or for the batched path
// machines: each seed builds its own scene (so seeds may render in parallel) and takes n samples over the whole
// film.
#include "FilmComparison.h"
#include "MachineSteps.h"
#include "TestScenes.h"

#include "integrators/HybridRenderer.h"
#include "integrators/MetropolisRenderer.h"
#include "integrators/PathTraceRenderer.h"

#include <functional>
#include <memory>

namespace testscenes
{

enum SamplerKind
{
	PT,
	MLT,
	HYBRID,
	BATCHED // the batched path machines (unidirectional only)
};

using SceneBuilder = void (*)(Scene&);
using SceneFunction = std::function<void(Scene&)>;

// A sampler of the kind (not BATCHED) over the whole film of the scene (its settings choose the builder).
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

// About n samples of 64 batched path machines into the film (an eye path takes some four steps); returns the
// samples finished.
inline double batchedFilm(Scene& scene, unsigned int seed, unsigned int n, MasterBuffer& film)
{
	SampleBuffer buffer(1024, film, scene.settings.splat_filter.getPointer());
	const MachineContext kit(scene, buffer, !scene.world->anyPotentiallyNullMaterial(), seed * 7919u + 5u);
	return stepMachines(kit.c, *scene.world->object_tree, 64, (int)(n / 16));
}

// Renders n samples of a sampler (over the bidirectional or unidirectional builder) into the film.
inline FilmRenderer samplerFilm(SceneFunction build, SamplerKind kind, bool bidirectional, unsigned int n)
{
	return [=](unsigned int seed, MasterBuffer& film)
	{
		Scene scene;
		scene.settings.bidirectional = bidirectional;
		build(scene);
		if(kind == BATCHED)
			return batchedFilm(scene, seed, n, film);
		MTwister rng(seed * 7919u + (unsigned int)kind * 31u + (bidirectional ? 1u : 0u));
		std::unique_ptr<PathSampler> sampler = makeSampler(kind, scene, rng, film);
		for(unsigned int i = 0; i < n; ++i)
			sampler->run(1.0);
		sampler.reset(); // flushes the film
		return (double)n;
	};
}

} // namespace testscenes
