// Furnaces of known answer for every kind of medium: a closed box whose walls emit radiance 1 and reflect
// nothing, filled with a medium that scatters without absorbing. The radiance everywhere inside is then 1 at
// every wavelength, so the film must read what the empty box reads, in X, Y and Z, whatever the medium and
// however strongly its scattering varies with wavelength.
#include "MachineSteps.h"
#include "TestScenes.h"

#include "graphics/MasterBuffer.h"
#include "integrators/MLTPathTracer.h"
#include "integrators/MultiBidirectionalPathTracer.h"
#include "materials/AtmosphereMedium.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace testscenes;

namespace
{
const Rect2<double> full_film(Vec2<double>(0, 0), Vec2<double>(1, 1));

struct XYZEstimate
{
	double mean[3];
	double se[3];
	double max[3]; // the largest value one path gave
};

// Sums of the values of paths.
struct XYZSums
{
	void add(const double v[3])
	{
		for(int c = 0; c < 3; ++c)
		{
			sum[c] += v[c];
			sum2[c] += v[c] * v[c];
			most[c] = std::max(most[c], v[c]);
		}
	}
	// The estimate over n paths (those that added nothing count too).
	XYZEstimate estimate(unsigned int n) const
	{
		XYZEstimate e;
		for(int c = 0; c < 3; ++c)
		{
			e.mean[c] = sum[c] / n;
			e.se[c] = std::sqrt(std::max(0.0, sum2[c] / n - e.mean[c] * e.mean[c]) / n);
			e.max[c] = most[c];
		}
		return e;
	}
	double sum[3] = {0, 0, 0}, sum2[3] = {0, 0, 0}, most[3] = {0, 0, 0};
};

XYZEstimate meanXYZ(PathBuilder& builder, MTwister& rng, unsigned int n, bool interleaved)
{
	SobolSequence sobol(0xFFFFFFFFu, 32, rng);
	SampleServer server;
	std::vector<ContributionSplat> splats;
	XYZSums sums;
	for(unsigned int i = 0; i < n; ++i)
	{
		sobol.initSamples(server, interleaved, 0);
		double v[3] = {0, 0, 0};
		if(builder.buildPathForSamples(server, splats))
			for(const ContributionSplat& s : splats)
			{
				// The samplers keep non-finite splats off the film.
				if(!std::isfinite(s.X) || !std::isfinite(s.Y) || !std::isfinite(s.Z))
					continue;
				v[0] += s.X;
				v[1] += s.Y;
				v[2] += s.Z;
			}
		sums.add(v);
	}
	return sums.estimate(n);
}

// A closed emitting box of half-size h centred at the origin, optionally filled (through an index-matched
// sphere of radius 2h) with medium, camera at cam.
void buildFurnace(Scene& scene, std::unique_ptr<Medium> medium, float h, const Vec3<float>& cam)
{
	scene.addClosedBox(h, diffuse(0.0f, 1.0f));
	if(medium)
		scene.enclose(2 * h, std::move(medium));
	scene.build(cam);
}

// The furnace through a path builder, n paths.
XYZEstimate furnace(std::unique_ptr<Medium> medium, float h, const Vec3<float>& cam, bool bidi, unsigned int n,
                    unsigned int seed)
{
	Scene scene;
	scene.settings.bidirectional = bidi;
	buildFurnace(scene, std::move(medium), h, cam);
	MTwister rng(seed);
	std::unique_ptr<PathBuilder> builder;
	if(bidi)
		builder = std::make_unique<MultiBidirectionalPathTracer>(
		    scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL, full_film, scene.settings, 0.0, 1.0);
	else
		builder = std::make_unique<MLTPathTracer>(scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL,
		                                          full_film, scene.settings, 0.0, 1.0);
	return meanXYZ(*builder, rng, n, bidi);
}

// The furnace through 64 batched path machines, stepped until they have finished at least n paths; each path
// is one film sample (none when it found no light).
XYZEstimate batchedFurnace(std::unique_ptr<Medium> medium, float h, const Vec3<float>& cam, unsigned int n,
                           unsigned int seed)
{
	Scene scene;
	buildFurnace(scene, std::move(medium), h, cam);
	const TracerOver t(*scene.world);
	MasterBuffer film(4, 4, 1, 4, 4);
	SampleBuffer buffer(1024, film);
	const MachineContext kit(scene, buffer, !scene.world->anyPotentiallyNullMaterial(), seed);
	XYZSums sums;
	const unsigned int finished = runMachines(
	    kit.c, t.tracer.getTree(), 64, [n](unsigned int done) { return done < n; },
	    [&]
	    {
		    for(unsigned int i = 0; i < buffer.num_samples; ++i)
		    {
			    const double v[3] = {buffer.samples[i].X, buffer.samples[i].Y, buffer.samples[i].Z};
			    sums.add(v);
		    }
		    buffer.clear();
	    });
	return sums.estimate(finished);
}

constexpr float atmosphere_box = 40000.0f;

std::unique_ptr<Medium> atmosphere(double turbidity)
{
	// The box floor at altitude 0.
	return std::make_unique<AtmosphereMedium>("sky", 2, turbidity,
	                                          Vec4f(0, 0, -atmosphere_box - (float)AtmosphereMedium::earth_radius, 1));
}

struct Case
{
	const char* name;
	std::unique_ptr<Medium> (*make)();
	float half_size;
	Vec3<float> camera;
	unsigned int paths[3]; // unidirectional, bidirectional, batched machine; 0 leaves it out
	double tol[3];         // largest deviation allowed besides 3 sigma, in each
};

// Each case in both builders and the batched machine against the empty box: X, Y and Z within 3 sigma and within
// the case's tolerance (1 % where the noise allows).
void expectFurnaces(const Case* cases, size_t num)
{
	const char* const engines[3] = {" unidirectional ", " bidirectional ", " batched machine "};
	const Vec3<float> centre(0, 0, 0);
	for(int g = 0; g < 3; ++g)
	{
		const XYZEstimate empty =
		    g == 2 ? batchedFurnace(nullptr, 2.0f, centre, 4000, 1) : furnace(nullptr, 2.0f, centre, g == 1, 4000, 1);
		for(size_t i = 0; i < num; ++i)
		{
			const Case& c = cases[i];
			if(c.paths[g] == 0)
				continue;
			const XYZEstimate e = g == 2 ? batchedFurnace(c.make(), c.half_size, c.camera, c.paths[g], 7)
			                             : furnace(c.make(), c.half_size, c.camera, g == 1, c.paths[g], 7);
			for(int k = 0; k < 3; ++k)
			{
				const double ratio = e.mean[k] / empty.mean[k];
				const double sigma = std::hypot(e.se[k] / empty.mean[k], ratio * empty.se[k] / empty.mean[k]);
				const double dev = std::fabs(ratio - 1);
				EXPECT_LT(dev, c.tol[g]) << c.name << engines[g] << "XYZ"[k] << ": " << ratio << " +- " << sigma;
				EXPECT_LT(dev, 3 * sigma) << c.name << engines[g] << "XYZ"[k] << ": " << ratio << " +- " << sigma;
			}
		}
	}
}

} // namespace

// The walls 40 km from a camera 200 m above the floor, which lies at altitude 0: a medium of index 1 whose
// scattering varies with wavelength and altitude.
TEST(MediaFurnace, Atmosphere)
{
	const Vec3<float> camera(0, 0, 200.0f - atmosphere_box);
	const Case cases[] = {
	    {"atmosphere turbidity 1",
	     [] { return atmosphere(1.0); },
	     atmosphere_box,
	     camera,
	     {20000, 10000, 20000},
	     {0.01, 0.01, 0.01}},
	    {"atmosphere turbidity 3",
	     [] { return atmosphere(3.0); },
	     atmosphere_box,
	     camera,
	     {20000, 10000, 20000},
	     {0.01, 0.01, 0.01}},
	};
	expectFurnaces(cases, 2);
}

// The unidirectional builder needs few paths for a chromatic fog.
TEST(MediaFurnace, ChromaticFogUnidirectional)
{
	const Case cases[] = {{"chromatic fog",
	                       [] { return waterFog(rgbVolume(0.3f, 1.0f, 3.0f)); },
	                       2.0f,
	                       Vec3<float>(0, 0, 0),
	                       {20000, 0, 0},
	                       {0.01, 0.0, 0.0}}};
	expectFurnaces(cases, 1);
}

// The bidirectional builder's estimate of the blue end in chromatic fog is the noisiest.
TEST(MediaFurnace, HeavyFog)
{
	const Vec3<float> centre(0, 0, 0);
	const Case cases[] = {
	    {"grey fog", [] { return waterFog(constantVolume(1.0f)); }, 2.0f, centre, {20000, 20000, 0}, {0.01, 0.03, 0}},
	    {"chromatic fog",
	     [] { return waterFog(rgbVolume(0.3f, 1.0f, 3.0f)); },
	     2.0f,
	     centre,
	     {200000, 200000, 0},
	     {0.01, 0.05, 0}},
	    {"dense chromatic fog",
	     [] { return waterFog(rgbVolume(0.6f, 2.0f, 6.0f)); },
	     2.0f,
	     centre,
	     {40000, 40000, 0},
	     {0.02, 0.1, 0}},
	};
	expectFurnaces(cases, 3);
}

// A fog of index 1 (no index change at its boundary, so lights are sampled from its scattering points), isotropic.
std::unique_ptr<Medium> clearFog(const Reference<VolumeParameter>& scattering)
{
	return std::make_unique<BasicMedium>("fog", 2, 1.0f, 0.0f, constantVolume(0.0f),
	                                     std::make_unique<UniformPhaseFunction>(), scattering, 0.1f);
}

// In a fog of index 1 the unidirectional builder and the batched path machine sample lights from its scattering
// points as well as the phase function. Their path weights must stay bounded however many times a path scatters:
// no path may carry more than a few times the mean (a continuation weighted by the mixture of the two densities
// grows by up to 1.25 a scatter: one path in 10^5 carried 10^4 times the mean in the dense fog), and the furnace
// reads 1.
TEST(MediaFurnace, ClearFogWeightsStayBounded)
{
	struct Fog
	{
		const char* name;
		std::unique_ptr<Medium> (*make)();
		double most; // the largest path value allowed, over the empty box's mean
	};
	const Fog fogs[] = {
	    {"dense grey fog", [] { return clearFog(constantVolume(6.0f)); }, 4.0},
	    {"chromatic fog", [] { return clearFog(rgbVolume(0.3f, 1.0f, 3.0f)); }, 16.0},
	};
	const Vec3<float> centre(0, 0, 0);
	for(const bool batched : {false, true})
	{
		const char* const engine = batched ? "batched machine, " : "unidirectional builder, ";
		const XYZEstimate empty =
		    batched ? batchedFurnace(nullptr, 2.0f, centre, 4000, 1) : furnace(nullptr, 2.0f, centre, false, 4000, 1);
		for(const Fog& f : fogs)
		{
			const XYZEstimate e = batched ? batchedFurnace(f.make(), 2.0f, centre, 20000, 3)
			                              : furnace(f.make(), 2.0f, centre, false, 20000, 3);
			for(int k = 0; k < 3; ++k)
			{
				const double ratio = e.mean[k] / empty.mean[k];
				const double sigma = std::hypot(e.se[k] / empty.mean[k], ratio * empty.se[k] / empty.mean[k]);
				std::cout << engine << f.name << " "
				          << "XYZ"[k] << ": " << ratio << " +- " << sigma << ", largest path "
				          << e.max[k] / empty.mean[k] << " times the mean" << std::endl;
				EXPECT_LT(std::fabs(ratio - 1), 0.005 + 3 * sigma) << engine << f.name << " "
				                                                   << "XYZ"[k] << ": " << ratio << " +- " << sigma;
				EXPECT_LT(e.max[k] / empty.mean[k], f.most) << engine << f.name << " "
				                                            << "XYZ"[k];
			}
		}
	}
}
