// max_depth N bounds a path to N + 2 segments from the lens in every mode, in media and after specular vertices
// (heavy, release stage). Each scene is a furnace seen through a narrow view, so that every pixel looks along one
// direction and the truncated answer is one number, computed here without the renderer: a closed box of half-size
// 1 whose walls emit radiance 1 and reflect nothing, and in it a fog, or a mirror ball or a glass ball in front of
// the camera. Each mode's picture over the empty box's must read that number within 0.5 % + 3 sigma, sigma from
// eight seeds: "3 sigma" taken as the band that holds an unbiased reading as often as 3 sigma holds a normal one
// (99.73 %), which for the Student t of seven degrees of freedom is 4.53 estimated sigma.
#include "SamplerFilm.h"
#include "TestScenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>

using namespace testscenes;

namespace
{
const unsigned int film_size = 4;
const unsigned int num_seeds = 8;
const unsigned int parallel = 4;

struct Mode
{
	const char* name;
	SamplerKind kind;
	bool bidirectional;
	unsigned int samples; // per seed
};
const Mode modes[] = {
    {"path tracer", PT, false, 30000},
    {"bidirectional", PT, true, 15000},
    {"Metropolis, unidirectional", MLT, false, 60000},
    {"Metropolis, bidirectional", MLT, true, 30000},
    {"hybrid, unidirectional", HYBRID, false, 60000},
    {"hybrid, bidirectional", HYBRID, true, 30000},
    {"batched", BATCHED, false, 30000},
};

// The two-sided Student t quantile of the seeds' degrees of freedom whose tail is that of 3 sigma of a normal.
double threeSigmaQuantile()
{
	double lo = 3, hi = 20;
	for(int i = 0; i < 50; ++i)
	{
		const double mid = (lo + hi) / 2;
		(studentTwoSidedTail(mid, num_seeds - 1.0) > 0.0027 ? lo : hi) = mid;
	}
	return hi;
}

// The furnace box; the camera that build places looks along +y through a view 0.01 radians wide.
void furnaceBox(Scene& s, int max_depth)
{
	s.settings.max_depth = max_depth;
	s.sensor_width = s.sensor_height = 0.0005;
	s.addClosedBox(1.0f, diffuse(0.0f, 1.0f));
}

struct Reading
{
	double mean, sigma;
};

// The mode's picture of the scene over the path tracer's of the empty box (camera at cam).
Reading furnaceRatio(const Mode& m, const SceneFunction& build, const Vec3<float>& cam)
{
	const FilmStats empty = filmStats(samplerFilm(
	                                      [=](Scene& s)
	                                      {
		                                      furnaceBox(s, 0);
		                                      s.build(cam);
	                                      },
	                                      PT, false, 4000),
	                                  film_size, film_size, seedRange(1, 4), parallel);
	const FilmStats full = filmStats(samplerFilm(build, m.kind, m.bidirectional, m.samples), film_size, film_size,
	                                 seedRange(11, num_seeds), parallel);
	const double r = full.total / empty.total;
	return {r, std::sqrt(full.total_var_mean + r * r * empty.total_var_mean) / empty.total};
}

struct Case
{
	std::string name;
	SceneFunction build;
	Vec3<float> camera;
	Reading exact;
	bool bidirectional = true; // the bidirectional modes too
};

void expectEveryModeReads(const std::vector<Case>& cases)
{
	const double k = threeSigmaQuantile();
	for(const Case& c : cases)
		for(const Mode& m : modes)
		{
			if(m.bidirectional && !c.bidirectional)
				continue;
			const Reading got = furnaceRatio(m, c.build, c.camera);
			const double allowed = 0.005 * c.exact.mean + k * std::hypot(got.sigma, c.exact.sigma);
			std::cout << c.name << ", " << m.name << ": " << got.mean << " +- " << got.sigma << " (exact "
			          << c.exact.mean << " +- " << c.exact.sigma << ")" << std::endl;
			EXPECT_LE(std::fabs(got.mean - c.exact.mean), allowed)
			    << c.name << ", " << m.name << ": " << got.mean << " +- " << got.sigma << ", exact " << c.exact.mean;
		}
}

// The chance that a walk from the centre of the box [-1, 1]^3 along +y, in a medium that scatters sigma per
// unit length isotropically and absorbs nothing, reaches the walls within k segments, for k = 1 .. K (index
// k - 1). Each walk adds its chance of escaping on each segment and then scatters within it (n walks).
std::vector<Reading> escapeWithin(double sigma, int K, unsigned int n)
{
	std::mt19937_64 gen(12345);
	std::uniform_real_distribution<double> uniform(0.0, 1.0);
	std::vector<double> sum(K, 0.0), sum2(K, 0.0);
	for(unsigned int i = 0; i < n; ++i)
	{
		double p[3] = {0, 0, 0}, d[3] = {0, 1, 0};
		double w = 1, reached = 0;
		for(int k = 0; k < K; ++k)
		{
			double wall = HUGE_VAL;
			for(int a = 0; a < 3; ++a)
				if(d[a] != 0)
					wall = std::min(wall, ((d[a] > 0 ? 1.0 : -1.0) - p[a]) / d[a]);
			const double escape = std::exp(-sigma * wall);
			reached += w * escape;
			sum[k] += reached;
			sum2[k] += reached * reached;
			w *= 1 - escape;
			const double t = -std::log(1 - uniform(gen) * (1 - escape)) / sigma;
			for(int a = 0; a < 3; ++a)
				p[a] += t * d[a];
			const double z = 2 * uniform(gen) - 1, phi = 2 * M_PI * uniform(gen), r = std::sqrt(1 - z * z);
			d[0] = r * std::cos(phi);
			d[1] = r * std::sin(phi);
			d[2] = z;
		}
	}
	std::vector<Reading> e(K);
	for(int k = 0; k < K; ++k)
	{
		const double mean = sum[k] / n;
		e[k] = {mean, std::sqrt(std::max(0.0, sum2[k] / n - mean * mean) / n)};
	}
	return e;
}

// A fog of index ior that scatters 3 per m and absorbs nothing, isotropically.
std::unique_ptr<Medium> greyFog(float ior)
{
	return std::make_unique<BasicMedium>("fog", 2, ior, 0.0f, constantVolume(0.0f),
	                                     std::make_unique<UniformPhaseFunction>(), constantVolume(3.0f), 0.1f);
}

// A smooth interface to a medium of index n of its own: glass, or a mirror when not transparent (which reflects
// the interface's reflectance and absorbs the rest).
Reference<Material> smoothBall(Scene& s, bool transparent, float n)
{
	auto medium =
	    std::make_unique<BasicMedium>("inside", 10, n, 0.0f, constantVolume(0.0f), nullptr, constantVolume(0.0f), 0.1f);
	const Medium* m = medium.get();
	s.world->insertMedium(std::move(medium));
	return Reference<Material>(new Specular({}, transparent, m, {}, {}, {}, {}, {}, 0, false));
}

// The reflectance of unpolarised light at a smooth interface from index 1 to n, at incidence cos_i.
double fresnel(double n, double cos_i)
{
	const double sin_t = std::sqrt(1 - cos_i * cos_i) / n, cos_t = std::sqrt(1 - sin_t * sin_t);
	const double rs = (cos_i - n * cos_t) / (cos_i + n * cos_t), rp = (n * cos_i - cos_t) / (n * cos_i + cos_t);
	return (rs * rs + rp * rp) / 2;
}
// The fog at max_depth 0, 2 and 9 (index k: max_depth k - 2 and its k-segment answer).
std::vector<Case> fogCases(float ior, const std::vector<int>& depths, bool bidirectional)
{
	static const std::vector<Reading> exact = escapeWithin(3.0, 11, 2000000);
	std::vector<Case> cases;
	for(const int max_depth : depths)
		cases.push_back(
		    {"fog of index " + std::to_string(ior).substr(0, 4) + ", max_depth " + std::to_string(max_depth),
		     [=](Scene& s)
		     {
			     furnaceBox(s, max_depth);
			     s.enclose(2.0f, greyFog(ior));
			     s.build();
		     },
		     Vec3<float>(0, 0, 0), exact[max_depth + 1], bidirectional});
	return cases;
}

} // namespace

// In a fog of index 1 the unidirectional builders sample lights from medium vertices and follow the phase function
// from the last one, weighted against its light sample.
TEST(MaxDepthAgreement, FogOfIndexOneReadsTheTruncatedSeriesInEveryMode)
{
	expectEveryModeReads(fogCases(1.0f, {0, 2, 9}, true));
}

// In a fog of index 1.33 they cannot sample lights and follow the phase function for the last segment. The
// bidirectional builder takes no account of a medium's index (it samples no lights from media): it reads the same
// paths as in the fog of index 1.
TEST(MaxDepthAgreement, FogOfAnotherIndexReadsTheTruncatedSeriesInTheUnidirectionalModes)
{
	expectEveryModeReads(fogCases(1.33f, {0, 2}, false));
}

// A ball of radius 0.5, glass of index n or a mirror over that index, that the view meets at 30 degrees of
// incidence, at max_depth 0, 1 and 2.
std::vector<Case> ballCases(bool transparent, float n, const std::vector<double>& exact)
{
	const Vec3<float> cam(0, -0.9f, 0);
	std::vector<Case> cases;
	for(int max_depth = 0; max_depth < 3; ++max_depth)
		cases.push_back(
		    {std::string(transparent ? "glass" : "mirror") + " ball, max_depth " + std::to_string(max_depth),
		     [=](Scene& s)
		     {
			     furnaceBox(s, max_depth);
			     s.addSphere(0.5f, Vec3<float>(0.25f, 0, 0), smoothBall(s, transparent, n));
			     s.build(cam);
		     },
		     cam,
		     {exact[max_depth], 0.0}});
	return cases;
}

const double cos_30 = std::sqrt(0.75);

// A mirror reflects its reflectance R of the walls' light on the second segment, at every max_depth (over index
// 10, R is 0.67).
TEST(MaxDepthAgreement, MirrorAtTheLimitReadsItsReflectanceInEveryMode)
{
	const double R = fresnel(10, cos_30);
	expectEveryModeReads(ballCases(false, 10.0f, {R, R, R}));
}

// Smooth glass with reflectance F (inside too, the ball being a sphere) reflects F on the second segment, sends
// (1 - F)^2 through on the third, and each further segment adds the light of one more reflection inside:
// F + (1 - F)^2 (1 + F + ... + F^(N - 1)) at max_depth N.
TEST(MaxDepthAgreement, GlassAtTheLimitReadsTheTruncatedSeriesInEveryMode)
{
	const double F = fresnel(1.5, cos_30);
	expectEveryModeReads(ballCases(true, 1.5f, {F, F + (1 - F) * (1 - F), F + (1 - F) * (1 - F) * (1 + F)}));
}
