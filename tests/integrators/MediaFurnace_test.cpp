// Furnaces of known answer for every kind of medium: a closed box whose walls emit radiance 1 and reflect
// nothing, filled with a medium that scatters without absorbing. The radiance everywhere inside is then 1 at
// every wavelength, so the film must read what the empty box reads, in X, Y and Z, whatever the medium and
// however strongly its scattering varies with wavelength.
#include "TestScenes.h"

#include "integrators/MLTPathTracer.h"
#include "integrators/MultiBidirectionalPathTracer.h"
#include "materials/AtmosphereMedium.h"

#include <gtest/gtest.h>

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

XYZEstimate meanXYZ(PathBuilder& builder, MTwister& rng, unsigned int n, bool interleaved)
{
	SobolSequence sobol(0xFFFFFFFFu, 32, rng);
	SampleServer server;
	std::vector<ContributionSplat> splats;
	double sum[3] = {0, 0, 0}, sum2[3] = {0, 0, 0}, most[3] = {0, 0, 0};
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
		for(int c = 0; c < 3; ++c)
		{
			sum[c] += v[c];
			sum2[c] += v[c] * v[c];
			most[c] = std::max(most[c], v[c]);
		}
	}
	XYZEstimate e;
	for(int c = 0; c < 3; ++c)
	{
		e.mean[c] = sum[c] / n;
		e.se[c] = std::sqrt(std::max(0.0, sum2[c] / n - e.mean[c] * e.mean[c]) / n);
		e.max[c] = most[c];
	}
	return e;
}

// A closed emitting box of half-size h centred at the origin, optionally filled (through an index-matched
// sphere of radius 2h) with medium, camera at cam.
XYZEstimate furnace(std::unique_ptr<Medium> medium, float h, const Vec3<float>& cam, bool bidi, unsigned int n,
                    unsigned int seed)
{
	Scene scene;
	scene.settings.bidirectional = bidi;
	scene.addClosedBox(h, diffuse(0.0f, 1.0f));
	if(medium)
		scene.enclose(2 * h, std::move(medium));
	scene.build(cam);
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
	unsigned int paths[2]; // unidirectional, bidirectional; 0 leaves the builder out
	double tol[2];         // largest deviation allowed besides 3 sigma, in each builder
};

// Each case in both builders against the empty box: X, Y and Z within 3 sigma and within the case's tolerance
// (1 % where the builder's noise allows).
void expectFurnaces(const Case* cases, size_t num)
{
	for(const bool bidi : {false, true})
	{
		const XYZEstimate empty = furnace(nullptr, 2.0f, Vec3<float>(0, 0, 0), bidi, 4000, 1);
		for(size_t i = 0; i < num; ++i)
		{
			const Case& c = cases[i];
			if(c.paths[bidi] == 0)
				continue;
			const XYZEstimate e = furnace(c.make(), c.half_size, c.camera, bidi, c.paths[bidi], 7);
			for(int k = 0; k < 3; ++k)
			{
				const double ratio = e.mean[k] / empty.mean[k];
				const double sigma = std::hypot(e.se[k] / empty.mean[k], ratio * empty.se[k] / empty.mean[k]);
				const double dev = std::fabs(ratio - 1);
				EXPECT_LT(dev, c.tol[bidi]) << c.name << (bidi ? " bidirectional " : " unidirectional ") << "XYZ"[k]
				                            << ": " << ratio << " +- " << sigma;
				EXPECT_LT(dev, 3 * sigma) << c.name << (bidi ? " bidirectional " : " unidirectional ") << "XYZ"[k]
				                          << ": " << ratio << " +- " << sigma;
			}
		}
	}
}

} // namespace

// The walls 40 km from a camera 200 m above the floor, which lies at altitude 0.
TEST(MediaFurnace, Atmosphere)
{
	const Vec3<float> camera(0, 0, 200.0f - atmosphere_box);
	const Case cases[] = {
	    {"atmosphere turbidity 1",
	     [] { return atmosphere(1.0); },
	     atmosphere_box,
	     camera,
	     {20000, 10000},
	     {0.01, 0.01}},
	    {"atmosphere turbidity 3",
	     [] { return atmosphere(3.0); },
	     atmosphere_box,
	     camera,
	     {20000, 10000},
	     {0.01, 0.01}},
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
	                       {20000, 0},
	                       {0.01, 0.0}}};
	expectFurnaces(cases, 1);
}

// The bidirectional builder's estimate of the blue end in chromatic fog is the noisiest.
TEST(MediaFurnace, HeavyFog)
{
	const Vec3<float> centre(0, 0, 0);
	const Case cases[] = {
	    {"grey fog", [] { return waterFog(constantVolume(1.0f)); }, 2.0f, centre, {20000, 20000}, {0.01, 0.03}},
	    {"chromatic fog",
	     [] { return waterFog(rgbVolume(0.3f, 1.0f, 3.0f)); },
	     2.0f,
	     centre,
	     {200000, 200000},
	     {0.01, 0.05}},
	    {"dense chromatic fog",
	     [] { return waterFog(rgbVolume(0.6f, 2.0f, 6.0f)); },
	     2.0f,
	     centre,
	     {40000, 40000},
	     {0.02, 0.1}},
	};
	expectFurnaces(cases, 3);
}

// A fog of index 1 (no index change at its boundary, so lights are sampled from its scattering points), isotropic.
std::unique_ptr<Medium> clearFog(const Reference<VolumeParameter>& scattering)
{
	return std::make_unique<BasicMedium>("fog", 2, 1.0f, 0.0f, constantVolume(0.0f),
	                                     std::make_unique<UniformPhaseFunction>(), scattering, 0.1f);
}

// In a fog of index 1 the unidirectional builder samples lights from its scattering points as well as the phase
// function. Its path weights must stay bounded however many times a path scatters: no path may carry more than
// a few times the mean (a continuation weighted by the mixture of the two densities grows by up to 1.25 a
// scatter: one path in 10^5 carried 10^4 times the mean in the dense fog), and the furnace reads 1.
TEST(MediaFurnace, ClearFogWeightsStayBounded)
{
	const XYZEstimate empty = furnace(nullptr, 2.0f, Vec3<float>(0, 0, 0), false, 4000, 1);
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
	for(const Fog& f : fogs)
	{
		const XYZEstimate e = furnace(f.make(), 2.0f, Vec3<float>(0, 0, 0), false, 20000, 3);
		for(int k = 0; k < 3; ++k)
		{
			const double ratio = e.mean[k] / empty.mean[k];
			const double sigma = std::hypot(e.se[k] / empty.mean[k], ratio * empty.se[k] / empty.mean[k]);
			EXPECT_LT(std::fabs(ratio - 1), 0.005 + 3 * sigma) << f.name << " "
			                                                   << "XYZ"[k] << ": " << ratio << " +- " << sigma;
			EXPECT_LT(e.max[k] / empty.mean[k], f.most) << f.name << " "
			                                            << "XYZ"[k];
		}
	}
}
