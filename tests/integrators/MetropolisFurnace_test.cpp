// The Metropolis sampler (and the hybrid one) in a furnace of known answer: a closed box whose walls emit
// radiance 1 and reflect nothing, filled with a fog of index 1 that scatters without absorbing, ten times more
// at the blue end than at the red. The radiance is 1 everywhere inside, so the film must read what the empty
// box reads, in X, Y and Z (heavy, release stage).
#include "SamplerFilm.h"
#include "TestScenes.h"

#include <gtest/gtest.h>

#include <thread>

using namespace testscenes;

namespace
{
void buildFurnace(Scene& scene, bool fog)
{
	scene.addClosedBox(2.0f, diffuse(0.0f, 1.0f));
	if(fog)
		scene.enclose(4.0f, std::make_unique<BasicMedium>("fog", 2, 1.0f, 0.0f, constantVolume(0.0f),
		                                                  std::make_unique<UniformPhaseFunction>(),
		                                                  rgbVolume(0.3f, 1.0f, 3.0f), 0.1f));
	scene.build();
}

struct XYZ
{
	double v[3];
};

// The film's X, Y and Z per sample after n runs of the sampler.
XYZ renderFurnace(SamplerKind kind, bool bidirectional, bool fog, double large_step_prob, unsigned int n,
                  unsigned int seed)
{
	Scene scene;
	scene.settings.bidirectional = bidirectional;
	scene.settings.large_mutation_prob = large_step_prob;
	buildFurnace(scene, fog);
	MasterBuffer mb(4, 4, 1, 4, 4);
	MTwister rng(seed);
	{
		std::unique_ptr<PathSampler> sampler = makeSampler(kind, scene, rng, mb);
		for(unsigned int i = 0; i < n; ++i)
			sampler->run(1.0);
	}
	XYZ r{{0, 0, 0}};
	for(const Image& layer : mb.getLayers())
		for(size_t i = 0; i < layer.numPixels(); ++i)
		{
			r.v[0] += layer.getData()[i].r / n;
			r.v[1] += layer.getData()[i].g / n;
			r.v[2] += layer.getData()[i].b / n;
		}
	return r;
}

struct SeedStats
{
	XYZ mean, se;
};

// Mean and standard error over seeds first_seed, first_seed + 1, ... (rendered in parallel).
SeedStats overSeeds(SamplerKind kind, bool bidirectional, bool fog, double large_step_prob, unsigned int n,
                    unsigned int num_seeds, unsigned int first_seed)
{
	std::vector<XYZ> r(num_seeds);
	std::vector<std::thread> threads;
	for(unsigned int s = 0; s < num_seeds; ++s)
		threads.emplace_back([&, s]
		                     { r[s] = renderFurnace(kind, bidirectional, fog, large_step_prob, n, first_seed + s); });
	for(std::thread& t : threads)
		t.join();
	SeedStats st;
	for(int c = 0; c < 3; ++c)
	{
		double sum = 0, sum2 = 0;
		for(const XYZ& f : r)
		{
			sum += f.v[c];
			sum2 += f.v[c] * f.v[c];
		}
		const double m = sum / num_seeds;
		st.mean.v[c] = m;
		st.se.v[c] = std::sqrt(std::max(0.0, (sum2 - num_seeds * m * m) / (num_seeds - 1)) / num_seeds);
	}
	return st;
}
} // namespace

// Mostly small steps (large-step probability 0.1), where a chain that does not move the whole sample vector
// symmetrically shows most: the blue end read 7 % too bright and Y 1 % too dark.
TEST(MetropolisFurnace, HeavyChromaticFog)
{
	const SeedStats empty = overSeeds(PT, false, false, 0.4, 100000, 4, 1);
	struct Case
	{
		const char* name;
		SamplerKind kind;
		bool bidirectional;
		unsigned int n;
	};
	const Case cases[] = {
	    {"Metropolis, unidirectional", MLT, false, 200000},
	    {"hybrid, unidirectional", HYBRID, false, 200000},
	    {"Metropolis, bidirectional", MLT, true, 50000},
	};
	for(const Case& c : cases)
	{
		const SeedStats fog = overSeeds(c.kind, c.bidirectional, true, 0.1, c.n, 8, 11);
		for(int k = 0; k < 3; ++k)
		{
			const double ratio = fog.mean.v[k] / empty.mean.v[k];
			const double sigma = std::hypot(fog.se.v[k], ratio * empty.se.v[k]) / empty.mean.v[k];
			EXPECT_LT(std::fabs(ratio - 1), 0.005 + 3 * sigma) << c.name << ", "
			                                                   << "XYZ"[k] << ": " << ratio << " +- " << sigma;
		}
	}
}
