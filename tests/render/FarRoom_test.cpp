// The Cornell box moved 10 km and 40 km along x, where a float coordinate is rounded by 1 mm and 4 mm, against
// the same room at the origin, region by region (heavy, release stage): each sampler over each builder and the
// batched path machine. Rays leaving a surface must neither skip the near hits (shadows, corners) nor hit the
// surface they leave, at any distance from the origin.
#include "tests/integrators/MachineSteps.h"
#include "tests/integrators/SamplerFilm.h"
#include "tests/render/DriverAgreement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>

using namespace testscenes;
using driveragreement::Picture;

namespace
{
const int film_size = 12;
const int grid = 3;
// 24 seeds, each a quarter of the samples of one of six: the region test estimates each region's R, G and B
// covariance from the seeds, and its threshold climbs fast with fewer.
const unsigned int num_seeds = 24;
const float offsets_km[] = {0.0f, 10.0f, 40.0f};

void cornellAt(Scene& s, float km)
{
	cornellBox(s, Vec3<float>(1000.0f * km, 0, 0));
}

// The film's three channels over the sample count.
Picture pictureOf(const MasterBuffer& film, double count)
{
	Picture p;
	p.width = film_size;
	p.height = film_size;
	p.rgb.assign((size_t)film_size * film_size * 3, 0.0f);
	for(const Image& layer : film.getLayers())
		for(size_t i = 0; i < (size_t)film_size * film_size; ++i)
		{
			p.rgb[3 * i] += (float)(layer.getData()[i].r / count);
			p.rgb[3 * i + 1] += (float)(layer.getData()[i].g / count);
			p.rgb[3 * i + 2] += (float)(layer.getData()[i].b / count);
		}
	return p;
}

// About n samples of 64 batched path machines into the film (an eye path takes some four steps); returns the
// samples finished.
double batchedFilm(Scene& scene, unsigned int seed, unsigned int n, MasterBuffer& film)
{
	SampleBuffer buffer(1024, film, scene.settings.splat_filter.getPointer());
	const MachineContext kit(scene, buffer, !scene.world->anyPotentiallyNullMaterial(), seed * 7919u + 5u);
	return stepMachines(kit.c, *scene.world->object_tree, 64, (int)(n / 16));
}

struct Mode
{
	const char* name;
	SamplerKind kind;
	bool bidirectional;
	bool batched;
	unsigned int samples; // per seed
};
const Mode modes[] = {
    {"path tracer", PT, false, false, 25000},
    {"bidirectional", PT, true, false, 12500},
    {"Metropolis, unidirectional", MLT, false, false, 50000},
    {"Metropolis, bidirectional", MLT, true, false, 18750},
    {"hybrid", HYBRID, false, false, 25000},
    {"batched", PT, false, true, 25000},
};

Picture render(const Mode& m, float km, unsigned int seed)
{
	Scene scene;
	scene.settings.bidirectional = m.bidirectional;
	scene.settings.max_depth = 8;
	cornellAt(scene, km);
	MasterBuffer film(film_size, film_size, 1, film_size, film_size);
	double count = m.samples;
	if(m.batched)
		count = batchedFilm(scene, seed, m.samples, film);
	else
	{
		MTwister rng(seed * 7919u + (unsigned int)m.kind * 31u + (m.bidirectional ? 1u : 0u));
		std::unique_ptr<PathSampler> sampler = makeSampler(m.kind, scene, rng, film);
		for(unsigned int i = 0; i < m.samples; ++i)
			sampler->run(1.0);
	}
	return pictureOf(film, count);
}
} // namespace

TEST(FarRoom, HeavyEveryModeMatchesTheRoomAtTheOriginRegionByRegion)
{
	const size_t num_modes = sizeof(modes) / sizeof(modes[0]), num_offsets = 3;
	// Job (m * num_offsets + o) * num_seeds + k: mode m, offset o, seed k.
	std::vector<Picture> pictures(num_modes * num_offsets * num_seeds);
	std::atomic<size_t> next{0};
	std::vector<std::thread> threads;
	for(unsigned int t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
		threads.emplace_back(
		    [&]
		    {
			    for(size_t j = next++; j < pictures.size(); j = next++)
				    pictures[j] = render(modes[j / (num_offsets * num_seeds)],
				                         offsets_km[(j / num_seeds) % num_offsets], 1 + (unsigned int)(j % num_seeds));
		    });
	for(std::thread& t : threads)
		t.join();

	for(size_t m = 0; m < num_modes; ++m)
	{
		const auto stats = [&](size_t o)
		{
			const auto first = pictures.begin() + (std::ptrdiff_t)((m * num_offsets + o) * num_seeds);
			return driveragreement::pictureStats(std::vector<Picture>(first, first + num_seeds), grid);
		};
		const driveragreement::PictureStats origin = stats(0);
		for(size_t o = 1; o < num_offsets; ++o)
		{
			const driveragreement::PictureComparison c = driveragreement::comparePictures(stats(o), origin, 0.005);
			std::cout << modes[m].name << " at " << offsets_km[o] << " km: " << c.report << std::endl;
			EXPECT_TRUE(c.pass) << modes[m].name << " at " << offsets_km[o] << " km: " << c.report;
		}
	}
}
