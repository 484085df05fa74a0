// Daylight sky model and the environment sphere: zenith luminance, sun hits, sampling densities (the
// densities integrate to 1 in every sampling mode) and the sphere's ray queries.
#include "geometry/EnvSphereGeometry.h"
#include "geometry/SkyLight.h"
#include "geometry/ThreadContext.h"
#include "spectral/AdaptiveDistribution2D.h"
#include "spectral/SpectralVector.h"
#include "spectral/SpectrumGraph.h"
#include "utils/PrintOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{

// Tests a sky model with a sun disc, and a large sphere around the scene that can draw its samples
// evenly, from that sky or from a weight map. The sky is checked first for its radiance towards,
// beside and away from the sun, then for the density of its sun samples. The sphere's ray queries
// come next. The last test ties the two together by checking that each sampling mode's density
// agrees with the samples it produces. Random generators have fixed seeds, so the statistical
// limits are met or missed repeatably.
class Lines : public PrintOutput
{
public:
	void print(const std::string& text) override { lines.push_back(text); }
	void printStr(const std::string& text) override { lines.push_back(text); }
	std::vector<std::string> lines;
};

Vec3<double> sunAt(double zenith_deg, double azimuth_deg)
{
	const double t = zenith_deg * M_PI / 180, p = azimuth_deg * M_PI / 180;
	return Vec3<double>(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t));
}

Vec4f rotateTowards(const Vec3<double>& s, double angle)
{
	// A direction `angle` radians from s, turned within the plane of s and z.
	const Vec3<double> axis = normalise(cross(s, Vec3<double>(0, 0, 1)));
	// This is the part of z at right angles to s, so a positive angle turns s towards z. It needs
	// an s that is not parallel to z, since the cross product above would then be zero.
	const Vec3<double> perp = cross(axis, s);
	const Vec3<double> d = s * std::cos(angle) + perp * std::sin(angle);
	return Vec4f((float)d.x, (float)d.y, (float)d.z, 0);
}

SpectralVector wavelengths()
{
	SpectralVector w;
	for(int i = 0; i < 8; ++i)
		w[i] = 410 + 38.0f * i;
	return w;
}

Ray makeRay(const Vec4f& o, const Vec4f& d)
{
	Ray r;
	r.min_t = 0;
	r.start_pos = o;
	r.unit_dir = d;
	r.recip_unit_dir = Vec4f(1, 1, 1, 1) / d;
	return r;
}

} // namespace

TEST(SkyLight, ZenithAndSun)
{
	Lines out;
	const Vec3<double> sun = sunAt(45, 30);
	const SkyLight sky(sun, 2.0, false, out);
	EXPECT_NEAR(sky.getZenithY(), 4469.64, 0.05);
	ASSERT_EQ(out.lines.size(), 1u);
	EXPECT_EQ(out.lines[0].rfind("Sky zenith luminance: 4469.64", 0), 0u);
	EXPECT_EQ(out.lines[0].substr(out.lines[0].size() - 7), " cdm^-2");

	double M1, M2, Y;
	sky.calcMAndY(Vec4f(0, 0, 1, 0), M1, M2, Y);
	EXPECT_NEAR(Y, sky.getZenithY(), 1e-6);

	const SpectralVector w = wavelengths();
	SpectralVector radiance, sun_values;
	bool hit_sun = false;
	// Looking at the sun's centre must return exactly the attenuated sun spectrum, with no sky
	// light added, as the loop below compares for equality.
	sky.getSpectralRadiance(Vec4f((float)sun.x, (float)sun.y, (float)sun.z, 0), w, radiance, hit_sun);
	EXPECT_TRUE(hit_sun);
	sky.getAttenuatedSunSpectrum().getValues(w, sun_values);
	for(int i = 0; i < 8; ++i)
	{
		EXPECT_EQ(radiance[i], sun_values[i]);
		EXPECT_GT(radiance[i], 0);
		// Attenuated below the extraterrestrial radiance.
		EXPECT_LT(radiance[i], sky.getSunSpectrum().getValueForWavelen(w[i]));
	}

	// The disc's angular radius is about 0.0046458 radians, or 0.266 degrees, so 0.3 degrees is
	// just outside it.
	sky.getSpectralRadiance(rotateTowards(sun, 0.3 * M_PI / 180), w, radiance, hit_sun);
	EXPECT_FALSE(hit_sun);
	for(int i = 0; i < 8; ++i)
	{
		EXPECT_GT(radiance[i], 0);
		EXPECT_LT(radiance[i], sun_values[i]);
	}

	// Below the horizon: the sky just above it in the same azimuth.
	SpectralVector below, above;
	const Vec4f down = normalise(Vec4f(0.3f, -0.8f, -0.5f, 0));
	sky.getSpectralRadiance(down, w, below, hit_sun);
	// Keeps x and y, and so the azimuth, and replaces only the height with a value barely above
	// zero.
	sky.getSpectralRadiance(normalise(Vec4f(down.x, down.y, 0.0001f, 0)), w, above, hit_sun);
	for(int i = 0; i < 8; ++i)
		EXPECT_NEAR(below[i], above[i], 1e-5 * above[i]);

	EXPECT_TRUE(sky.shouldSampleSkyLight(Vec3<double>(0, 0, 1)));
	EXPECT_FALSE(sky.shouldSampleSkyLight(-sun));
}

TEST(SkyLight, ExtraAtmospheric)
{
	Lines out;
	const Vec3<double> sun = sunAt(60, 0);
	const SkyLight sky(sun, 3.0, true, out);
	const SpectralVector w = wavelengths();
	SpectralVector radiance;
	// Starts as true so that the first query has to write false itself.
	bool hit_sun = true;
	sky.getSpectralRadiance(Vec4f(0, 0, 1, 0), w, radiance, hit_sun);
	EXPECT_FALSE(hit_sun);
	for(int i = 0; i < 8; ++i)
		EXPECT_EQ(radiance[i], 0);
	sky.getSpectralRadiance(Vec4f((float)sun.x, (float)sun.y, (float)sun.z, 0), w, radiance, hit_sun);
	EXPECT_TRUE(hit_sun);
	for(int i = 0; i < 8; ++i)
		EXPECT_NEAR(radiance[i], sky.getSunSpectrum().getValueForWavelen(w[i]), 5e-3 * radiance[i]);
}

// Sampled directions lie in the (widened) sun disc, are spread uniformly over it in solid angle, and the
// density is 1 / solid angle there and 0 elsewhere; it integrates to 1.
TEST(SkyLight, SunSamplingDensity)
{
	Lines out;
	const Vec3<double> sun = sunAt(35, -70);
	const SkyLight sky(sun, 2.5, false, out);
	const double omega = sky.getSunSolidAngle();
	std::mt19937 rng(5);
	std::uniform_real_distribution<float> u(0, 1);
	const int bins = 10, N = 20000;
	std::vector<int> counts(bins, 0);
	// The disc's radius in radians, widened by 0.1 percent. It has to match the widening in the
	// sky's own sampling, or the bins below would not cover the samples evenly.
	const double alpha_max = 1.001 * 0.0046457880406600175;
	for(int i = 0; i < N; ++i)
	{
		Vec4f d;
		sky.sampleUnitdir(Vec2<float>(u(rng), u(rng)), d);
		ASSERT_EQ(sky.pdf(d), 1 / omega) << i;
		const Vec3<double> dd = normalise(Vec3<double>(d.x, d.y, d.z));
		// Rounding can push the dot product slightly above 1, where acos would return NaN.
		const double alpha = std::acos(std::min(1.0, dot(dd, sun)));
		// For so small a disc, solid angle grows with alpha squared, so bins equal in alpha
		// squared should fill equally. A sample at half the radius gives 0.25 * 10 = 2.5 and lands
		// in bin 2; min keeps the rim in bin 9.
		++counts[std::min(bins - 1, int(alpha * alpha / (alpha_max * alpha_max) * bins))];
	}
	double chi2 = 0;
	for(int c : counts)
		chi2 += (c - N / bins) * (c - N / bins) / double(N / bins);
	EXPECT_LT(chi2, 27.9); // 9 degrees of freedom, 0.999 quantile

	EXPECT_EQ(sky.pdf(rotateTowards(sun, M_PI / 180)), 0.0);
	// Integral over the sphere: rings around the sun.
	double integral = 0;
	// Midpoint rule over rings of solid angle 2 * pi * sin(a) * da. Going out to three disc radii
	// also catches density that leaks outside the disc.
	const int steps = 20000;
	const double a_end = 3 * alpha_max;
	for(int k = 0; k < steps; ++k)
	{
		const double a = (k + 0.5) / steps * a_end;
		integral += sky.pdf(rotateTowards(sun, a)) * 2 * M_PI * std::sin(a) * (a_end / steps);
	}
	EXPECT_NEAR(integral, 1.0, 0.01);
}

TEST(EnvSphere, RayQueries)
{
	const EnvSphereGeometry env(100.0, nullptr);
	ThreadContext context;
	HitInfo hit;
	std::mt19937 rng(1);
	std::normal_distribution<float> g;
	for(int i = 0; i < 50; ++i)
	{
		// Normalising three independent normal variates gives directions spread evenly over the
		// sphere.
		const Vec4f d = normalise(Vec4f(g(rng), g(rng), g(rng), 0));
		const Ray ray = makeRay(Vec4f(0, 0, 0, 1), d);
		EXPECT_NEAR(env.traceRay(ray, 1e30, context, nullptr, 0xFFFFFFFF, hit), 100, 1e-3);
		// The inward normal points back to the origin.
		EXPECT_LT(dot(env.getGeometricNormal(hit), d), -0.999f);
		const Vec4f p = env.positionForHitInfo(hit);
		EXPECT_NEAR(maskWToZero(p - d * 100.0f).length(), 0, 2e-3);
		// The limit is exclusive: a hit at distance 100 is not reported for a limit of exactly
		// 100.
		EXPECT_FALSE(env.doesFiniteRayHit(ray, 100.0f, context, nullptr, 0xFFFFFFFF));
		EXPECT_TRUE(env.doesFiniteRayHit(ray, 100.01f, context, nullptr, 0xFFFFFFFF));
	}
	// Outside, pointing away: the negative far root.
	EXPECT_NEAR(env.traceRay(makeRay(Vec4f(0, 0, 150, 1), Vec4f(0, 0, 1, 0)), 1e30, context, nullptr, 0xFFFFFFFF, hit),
	            -50, 1e-3);
	std::vector<DistanceHitInfo> hits;
	env.getAllHits(makeRay(Vec4f(0, 0, -150, 1), Vec4f(0, 0, 1, 0)), context, nullptr, hits);
	ASSERT_EQ(hits.size(), 2u);
	// The ray enters at 150 - 100 = 50 and leaves at 150 + 100 = 250; the far hit is listed first.
	EXPECT_NEAR(hits[0].dist, 250, 1e-3);
	EXPECT_NEAR(hits[1].dist, 50, 1e-3);
}

// In every mode: E[1 / pdf] over the sphere's own samples is the sphere's area, and (without the sun's
// spike) the pdf integrates to 1 over uniformly spread points.
TEST(EnvSphere, SamplingDensityIntegratesToOneInEveryMode)
{
	const double r = 50.0;
	Lines out;
	const SkyLight sky(sunAt(40, 10), 2.0, false, out);

	// The 0.1 keeps every cell's weight above zero, and the single cell with 500 added tests a
	// strongly peaked map.
	Array2d<float> weights(64, 32);
	for(size_t y = 0; y < 32; ++y)
		for(size_t x = 0; x < 64; ++x)
			weights.elem(x, y) = 0.1f + (float)((x * 7 + y * 13) % 17) + (x == 10 && y == 12 ? 500.0f : 0.0f);
	std::vector<std::vector<AdaptiveDistribution2D::Range2>> buckets;

	EnvSphereGeometry uniform(r, nullptr);
	EnvSphereGeometry with_sky(r, &sky);
	EnvSphereGeometry with_map(r, nullptr);
	with_map.setDistribution(std::make_unique<AdaptiveDistribution2D>(weights, 0.0f, 0, buckets));

	const double area = 4 * M_PI * r * r;
	std::vector<double> areas;
	uniform.getSubElementSurfaceAreas(Matrix4f(), areas);
	EXPECT_NEAR(areas[0], area, 1e-6 * area);

	for(const EnvSphereGeometry* env : {&uniform, &with_sky, &with_map})
	{
		std::mt19937 rng(17);
		std::uniform_real_distribution<float> u(0, 1);
		const int N = 200000;
		double sum_inv = 0;
		for(int i = 0; i < N; ++i)
		{
			Vec4f pos, normal;
			HitInfo hit;
			env->sampleSubElement(0, Vec2<float>(u(rng), u(rng)), pos, normal, hit);
			// Subtracting 1 removes the squared w of a point. Samples are expected slightly inside
			// the sphere, at 0.9999 of its radius.
			ASSERT_NEAR(pos.length2() - 1, 0.9999 * 0.9999 * r * r, 1e-2 * r * r);
			EXPECT_LT(dot(normal, maskWToZero(pos)), 0);
			const double pdf = env->subElementSamplingPDF(0, pos, area);
			ASSERT_GT(pdf, 0);
			// Averaging 1 / pdf over samples drawn from that pdf gives the area they can reach, so
			// a ratio of 1 to the full area means no part of the sphere is left out.
			sum_inv += 1 / pdf;
		}
		EXPECT_NEAR(sum_inv / N / area, 1.0, 0.01) << env << " " << &with_sky;

		// The sun disc covers about 5 millionths of the sphere, so only about one of 200000 even
		// points would land in it and the average would be far too noisy.
		if(env != &with_sky)
		{
			// Uniform points over the sphere.
			double sum = 0;
			for(int i = 0; i < N; ++i)
			{
				// Equal steps in z cut bands of equal area from a sphere, so an even z and an even
				// phi give evenly spread points.
				const float z = 2 * u(rng) - 1, phi = 2 * (float)M_PI * u(rng);
				const float q = std::sqrt(1 - z * z);
				sum += env->subElementSamplingPDF(0, Vec4f(q * std::cos(phi) * 50, q * std::sin(phi) * 50, z * 50, 1),
				                                  area);
			}
			// The mean density times the area estimates the integral of the density over the
			// sphere.
			EXPECT_NEAR(sum / N * area, 1.0, 0.01);
		}
	}
	// The point is about 7.07 from the centre, far inside the radius of 50, yet the even mode
	// still answers 1 / area.
	EXPECT_NEAR(uniform.subElementSamplingPDF(0, Vec4f(3, 4, 5, 1), area), 1 / area, 1e-12 / area);
}
