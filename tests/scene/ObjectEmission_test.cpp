// Object emission: photometric scaling, the emission table (double sums, no zero-width entries), light-point
// and exit-direction sampling against their densities.
#include "WorldTestUtils.h"

#include "materials/ExitPortalMaterial.h"
#include "materials/GeometrySampling.h"
#include "materials/PathTracingUtils.h"
#include "scene/Object.h"
#include "scene/WeightedSampler.h"
#include "scene/World.h"
#include "spectral/Spectrum.h"
#include "utils/MTwister.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace world_test;

namespace
{

const double PI = 3.14159265358979323846;

// Chi-square statistic's critical value for dof degrees of freedom at about p = 0.001 (Wilson-Hilferty).
double chiSquareCritical(int dof)
{
	const double z = 3.09;
	const double a = 2.0 / (9.0 * dof);
	return dof * std::pow(1 - a + z * std::sqrt(a), 3);
}

double chiSquare(const std::vector<double>& observed, const std::vector<double>& expected)
{
	double c = 0;
	for(size_t i = 0; i < observed.size(); ++i)
		if(expected[i] > 0)
			c += (observed[i] - expected[i]) * (observed[i] - expected[i]) / expected[i];
	return c;
}

struct EmissionFixture : public ::testing::Test
{
	ThreadContext context;
	NullPrintOutput out;
	RendererSettings settings = testSettings();

	std::unique_ptr<Object> build(std::unique_ptr<Object> ob)
	{
		ob->buildGeometry(context, "", settings, out, false, 0, 1);
		ob->emitterBuild(context, 0, 1);
		return ob;
	}

	static EmitterScale scale(int measure, double value)
	{
		EmitterScale s;
		s.measure = measure;
		s.value = value;
		return s;
	}
};

} // namespace

TEST_F(EmissionFixture, PhotometricMeasures)
{
	const Reference<Material> m(new TestMaterial(3.0f));
	const double area = 4.0 * 9.0; // a square of side 2, scaled by 3
	struct Case
	{
		int measure;
		double value;
		double flux;
	};
	const Case cases[] = {
	    {EmitterScale::LUMINOUS_FLUX, 1000, 1000},
	    {EmitterScale::LUMINOUS_INTENSITY, 50, 50 * PI},
	    {EmitterScale::LUMINANCE, 7, 7 * PI * area},
	    {EmitterScale::LUMINOUS_EMITTANCE, 11, 11 * area},
	};
	for(const Case& c : cases)
	{
		auto ob = build(
		    makeObject(makeSquare("sq", 2), m, staticFrame(1, 2, 3), scaleMatrix(3), {scale(c.measure, c.value)}));
		EXPECT_NEAR(ob->totalEmittedLuminousFlux(), c.flux, 1e-6 * c.flux) << "measure " << c.measure;
		EXPECT_NEAR(ob->getSubElementAreas()[0] + ob->getSubElementAreas()[1], area, 1e-3);
	}

	// Without a measure the flux is the estimate: pi * area * luminance for a uniform diffuse emitter.
	auto ob = build(makeObject(makeSquare("sq", 2), m));
	SpectralVector wl, rad;
	double lum = 0;
	MTwister rng(3);
	for(int i = 0; i < 20000; ++i)
	{
		PathTracingUtils::sampleWavelengths(Vec2<float>(rng.unitRandom(), rng.unitRandom()), wl);
		rad.set(3.0f);
		lum += Spectrum::estimateLuminance(wl, rad);
	}
	lum /= 20000;
	EXPECT_NEAR(ob->totalEmittedLuminousFlux(), PI * 4 * lum, 0.01 * PI * 4 * lum);
	EXPECT_DOUBLE_EQ(ob->getSubElementScales()[0], 1.0);
}

TEST_F(EmissionFixture, MixedMaterialsAndErrors)
{
	const Reference<Material> lit(new TestMaterial(1.0f));
	const Reference<Material> dark(new TestMaterial(0.0f));
	auto g = makeTriangleMesh(
	    "mix", {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {2, 0, 0, 3, 0, 0, 2, 1, 0}, {4, 0, 0, 5, 0, 0, 4, 1, 0}}, {0, 1, 0}, 2);
	{
		auto ob = build(std::make_unique<Object>(
		    g, staticFrame(), Matrix3<float>::identity(), std::vector<Reference<Material>>{lit, dark},
		    std::vector<EmitterScale>{scale(1, 100)}, std::vector<const IESDatum*>{nullptr, nullptr}));
		EXPECT_EQ(ob->getSubElementPowers()[1], 0.0);
		EXPECT_EQ(ob->getSubElementScales()[1], 0.0);
		EXPECT_EQ(ob->getEmissionSampler().items, (std::vector<unsigned int>{0, 2}));
		EXPECT_NEAR(ob->totalEmittedLuminousFlux(), 100, 1e-9);
		// A second build leaves the tables as they are.
		const std::vector<double> powers = ob->getSubElementPowers();
		ob->emitterBuild(context, 0, 1);
		EXPECT_EQ(ob->getSubElementPowers(), powers);
		EXPECT_EQ(ob->getEmissionSampler().size(), 2u);
		// Sampling never lands on the dark triangle; x = 1 picks the last entry, x = 0 the first.
		Vec4f n;
		HitInfo hit;
		ob->sampleSurface(context, Vec2<float>(1.0f, 0.3f), 0, n, hit);
		EXPECT_EQ(hit.sub_elem_index, 2u);
		ob->sampleSurface(context, Vec2<float>(0.0f, 0.3f), 0, n, hit);
		EXPECT_EQ(hit.sub_elem_index, 0u);
		EXPECT_EQ(ob->surfacePDF(HitInfo(1, Vec2<float>(0.2f, 0.2f)), Vec4f(2.2f, 0.2f, 0, 1), 0), 0.0);
	}

	struct Case
	{
		std::vector<Reference<Material>> materials;
		std::vector<EmitterScale> scales;
		std::string message;
	};
	const Case cases[] = {
	    // The emitting material at index 1 has no scale.
	    {{dark, lit}, {EmitterScale()}, "Missing emitter scale"},
	    {{lit, dark}, {scale(1, 0)}, "Emitting object has zero total luminous flux."},
	};
	for(const Case& c : cases)
	{
		auto ob = std::make_unique<Object>(g, staticFrame(), Matrix3<float>::identity(), c.materials, c.scales,
		                                   std::vector<const IESDatum*>{nullptr, nullptr});
		ob->buildGeometry(context, "", settings, out, false, 0, 1);
		try
		{
			ob->emitterBuild(context, 0, 1);
			ADD_FAILURE() << "no exception for " << c.message;
		}
		catch(ObjectExcep& e)
		{
			EXPECT_EQ(e.what(), c.message);
		}
		EXPECT_FALSE(ob->isEmitterBuilt());
	}
}

// One large and several tiny emitting triangles: in single precision the tiny entries would have zero width.
TEST_F(EmissionFixture, TinyEntriesKeepPositiveWidth)
{
	const Reference<Material> m(new TestMaterial(1.0f));
	std::vector<std::vector<float>> tris = {{0, 0, 0, 1000, 0, 0, 0, 1000, 0}};
	for(int i = 0; i < 4; ++i)
	{
		const float x = 2000.0f + i;
		tris.push_back({x, 0, 0, x + 1e-3f, 0, 0, x, 1e-3f, 0});
	}
	auto ob = build(makeObject(makeTriangleMesh("tiny", tris), m));
	const WeightedSampler<unsigned int>& s = ob->getEmissionSampler();
	ASSERT_EQ(s.size(), 5u);
	for(size_t k = 0; k < s.size(); ++k)
	{
		const double lo = k > 0 ? s.cumulative_weights[k - 1] : 0.0;
		EXPECT_GT(s.cumulative_weights[k], lo) << "entry " << k;
	}
	// x = 1 lands on the last (tiny) entry and gives a finite point on it.
	Vec4f n;
	HitInfo hit;
	const Vec4f p = ob->sampleSurface(context, Vec2<float>(1.0f, 0.5f), 0, n, hit);
	EXPECT_EQ(hit.sub_elem_index, 4u);
	EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
	EXPECT_GE(p.x, 2003.0f);
	// Every entry that can be chosen has a positive density, and the densities integrate to 1.
	double integral = 0;
	for(unsigned int i = 0; i < 5; ++i)
	{
		const double pdf = ob->surfacePDF(HitInfo(i, Vec2<float>(0.2f, 0.2f)), Vec4f(0, 0, 0, 1), 0);
		EXPECT_GT(pdf, 0.0);
		integral += pdf * ob->getSubElementAreas()[i];
	}
	EXPECT_NEAR(integral, 1.0, 1e-9);
}

// A one-entry table rescales x exactly as the general rule (x * total) / total does, over weights of every
// size and x in and out of [0, 1].
TEST(WeightedSampler, OneEntryRescalesAsTheGeneralRule)
{
	MTwister rng(3);
	for(const double w : {1.0, 3.7, 1e-30, 1e-200, 2.5e30, 1e300})
	{
		WeightedSampler<int> s;
		ASSERT_TRUE(s.addItem(9, w));
		std::vector<float> xs = {0.0f, -0.0f, 1.0f, std::nextafter(1.0f, 0.0f), 1e-30f, 1e-40f, -0.25f, 1.5f};
		for(int i = 0; i < 2000; ++i)
			xs.push_back(rng.unitRandom());
		for(const float x : xs)
		{
			const double r = ((double)x * s.total_weight) / s.cumulative_weights[0];
			const float want = (float)std::min(std::max(r, 0.0), 1.0);
			float got = -1;
			ASSERT_EQ(s.sample(x, got), 0u);
			ASSERT_EQ(got, want) << "w " << w << " x " << x;
			ASSERT_EQ(std::signbit(got), std::signbit(want)) << "w " << w << " x " << x;
		}
		float got = 0;
		s.sample(std::nanf(""), got);
		EXPECT_TRUE(std::isnan(got));
	}
}

// The sampled normal is the hit's world geometric normal, for a still and for a moving transformed mesh.
TEST_F(EmissionFixture, SampledNormalsAreTheWorldGeometricNormals)
{
	const Reference<Material> m(new TestMaterial(1.0f));
	const std::vector<std::vector<float>> tris = {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 3, 0, 1, 0, 2, 1.5f}};
	const Matrix3<float> lin(1, 0, 0, 0, 2, 0, 0, 0, 1);
	qz::Vector<TransformKeyFrame, 16> moving = staticFrame(5, 0, 0);
	moving.push_back(TransformKeyFrame(1.0, Vec4f(5, 1, 0, 1), normalise(Quat<float>(Vec3<float>(0, 1, 0), 1.2f))));
	qz::Vector<TransformKeyFrame, 16> still = staticFrame(5, 0, 0, normalise(Quat<float>(Vec3<float>(1, 0, 0), 1)));
	for(const qz::Vector<TransformKeyFrame, 16>* frames : {&still, &moving})
	{
		auto ob = build(makeObject(makeTriangleMesh("pair", tris), m, *frames, lin));
		MTwister rng(11);
		for(int i = 0; i < 200; ++i)
		{
			const double time = rng.unitRandom();
			Vec4f normal;
			HitInfo hit;
			const Vec4f p =
			    ob->sampleSurface(context, Vec2<float>(rng.unitRandom(), rng.unitRandom()), time, normal, hit);
			const Vec4f want = ob->getGeometricNormal(hit, time);
			ASSERT_EQ(normal.x, want.x) << (frames == &moving ? "moving " : "still ") << i;
			ASSERT_EQ(normal.y, want.y);
			ASSERT_EQ(normal.z, want.z);
			ASSERT_EQ(normal.w, 0.0f);
			ASSERT_NEAR((p - ob->positionForHitInfo(hit, time)).length(), 0.0f, 1e-4f);
		}
	}
}

// Points chosen by sampleSurface follow surfacePDF: chi-square over triangles and halves of each triangle.
TEST_F(EmissionFixture, SampleSurfaceMatchesPDF)
{
	const Reference<Material> m(new TestMaterial(1.0f));
	auto g = makeTriangleMesh("fan", {{0, 0, 0, 1, 0, 0, 0, 1, 0},
	                                  {0, 0, 1, 3, 0, 1, 0, 2, 1},
	                                  {0, 0, 2, 0.5f, 0, 2, 0, 0.5f, 2},
	                                  {0, 0, 3, 2, 0, 3, 0, 2, 3}});
	qz::Vector<TransformKeyFrame, 16> f = staticFrame(5, 0, 0, normalise(Quat<float>(Vec3<float>(1, 0, 0), 1)));
	auto ob = build(makeObject(g, m, f, Matrix3<float>(1, 0, 0, 0, 2, 0, 0, 0, 1)));
	const int n = 200000;
	const unsigned int num_tris = 4;
	std::vector<double> observed(num_tris * 2, 0), expected(num_tris * 2, 0);
	MTwister rng(7);
	for(int i = 0; i < n; ++i)
	{
		Vec4f normal;
		HitInfo hit;
		const Vec4f p = ob->sampleSurface(context, Vec2<float>(rng.unitRandom(), rng.unitRandom()), 0, normal, hit);
		ASSERT_LT(hit.sub_elem_index, num_tris);
		ASSERT_NEAR(normal.length(), 1.0f, 1e-4f);
		// The same point back from the hit record.
		const Vec4f q = ob->positionForHitInfo(hit, 0);
		ASSERT_NEAR((p - q).length(), 0.0f, 1e-3f);
		const bool first_half = hit.sub_elem_coords.x < 0.5f * (1 - hit.sub_elem_coords.y);
		observed[hit.sub_elem_index * 2 + (first_half ? 0 : 1)] += 1;
	}
	for(unsigned int t = 0; t < num_tris; ++t)
	{
		const double pdf = ob->surfacePDF(HitInfo(t, Vec2<float>(0.1f, 0.1f)), Vec4f(0, 0, 0, 1), 0);
		const double prob = pdf * ob->getSubElementAreas()[t];
		// A median splits the triangle into two of equal area.
		expected[t * 2] = expected[t * 2 + 1] = n * prob / 2;
	}
	EXPECT_LT(chiSquare(observed, expected), chiSquareCritical((int)observed.size() - 1));
}

// Exit directions: cosine-weighted by default, uniform over the cone when allowed; both against their pdfs.
TEST_F(EmissionFixture, ExitDirectionsMatchPDF)
{
	const Reference<Material> m(new TestMaterial(1.0f));
	auto ob = build(makeObject(makeSquare("sq"), m));
	const Vec4f normal = normalise(Vec4f(0.3f, -0.2f, 0.9f, 0));
	const HitInfo hit(0, Vec2<float>(0.2f, 0.2f));
	const Vec4f pos(0.5f, 0.5f, 0, 1);
	const Matrix4f basis = GeometrySampling::basisForNormal(normal);
	const int n = 100000, cos_bins = 10, phi_bins = 4;

	for(int mode = 0; mode < 2; ++mode)
	{
		const double alpha = 0.6;
		ob->emission_cone_angle = mode == 0 ? -1 : alpha;
		const double cos_alpha = std::cos(alpha);
		std::vector<double> observed(cos_bins * phi_bins, 0),
		    expected(cos_bins * phi_bins, n / double(cos_bins * phi_bins));
		MTwister rng(11);
		for(int i = 0; i < n; ++i)
		{
			Vec4f d;
			ob->sampleExitDirection(pos, hit, Vec2<float>(rng.unitRandom(), rng.unitRandom()), normal, true, 0, d);
			ASSERT_NEAR(d.length(), 1.0f, 1e-4f);
			const double c = dot(d, normal);
			// Equal-probability variable: cos^2 for the cosine density, cos over [cos alpha, 1] for the cone.
			const double x = mode == 0 ? c * c : (c - cos_alpha) / (1 - cos_alpha);
			ASSERT_GE(x, -1e-4);
			const double phi = std::atan2((double)dot(d, basis.getColumn(1)), (double)dot(d, basis.getColumn(0))) + PI;
			const int cb = std::min(cos_bins - 1, std::max(0, (int)(x * cos_bins)));
			const int pb = std::min(phi_bins - 1, (int)(phi / (2 * PI) * phi_bins));
			observed[cb * phi_bins + pb] += 1;

			const double pdf = ob->exitDirectionPDF(pos, hit, normal, d, true, 0);
			const double want = mode == 0 ? std::max(0.0, c) / PI : 1 / (2 * PI * (1 - cos_alpha));
			ASSERT_NEAR(pdf, want, 1e-4 * want + 1e-6);
		}
		EXPECT_LT(chiSquare(observed, expected), chiSquareCritical(cos_bins * phi_bins - 1)) << "mode " << mode;
	}
}

TEST_F(EmissionFixture, RadianceOnlyOnGeometricNormalSide)
{
	const Reference<Material> m(new TestMaterial(2.0f));
	auto ob = build(makeObject(makeSquare("sq"), m, staticFrame(), Matrix3<float>::identity(), {scale(1, 10)}));
	FullHitInfo hit;
	hit.original_geometric_normal = Vec4f(0, 0, 1, 0);
	hit.geometric_normal = Vec4f(0, 0, 1, 0);
	hit.shading_normal = Vec4f(0, 0, 1, 0);
	hit.setShadingBasisFromNormal();
	hit.hit_object = ob.get();
	hit.hit_info = HitInfo(1, Vec2<float>(0.2f, 0.2f));
	SpectralVector wl, rad;
	wl.set(550);
	unsigned int layer = 7;
	ob->getEmittedSpectralRadiance(context, hit, Vec4f(0, 0, -1, 0), wl, 0, rad, layer);
	EXPECT_EQ(rad[0], 0.0f);
	EXPECT_EQ(layer, 0u);
	ob->getEmittedSpectralRadiance(context, hit, normalise(Vec4f(0.1f, 0, 1, 0)), wl, 0, rad, layer);
	EXPECT_FLOAT_EQ(rad[3], 2.0f * (float)ob->getSubElementScales()[1]);
	EXPECT_GT(rad[3], 0.0f);
}

namespace
{
// A sky that always wants sampling: directions straight up, tilted by the first sample; density 3.
class TestSky final : public SkyModelInterface
{
public:
	void getSpectralRadiance(const Vec4f&, const SpectralVector&, SpectralVector& r, bool& hit_sun) const override
	{
		r.set(1);
		hit_sun = false;
	}
	double pdf(const Vec4f&) const override { return 3.0; }
	void sampleUnitdir(const Vec2<float>& s, Vec4f& dir) const override
	{
		last = s;
		dir = normalise(Vec4f(s.x, 0, 1, 0));
	}
	bool shouldSampleSkyLight(const Vec3<double>&) const override { return wants; }
	bool wants = true;
	mutable Vec2<float> last;
};
} // namespace

// On an exit portal whose world's background has a sky that wants sampling: u >= 0.5 draws from the sky
// (samples rescaled from [0.5, 1)), u < 0.5 cosine-weighted; the density mixes both halves.
TEST_F(EmissionFixture, ExitPortalSkySampling)
{
	TestSky sky;
	World world;
	Reference<TestMaterial> bg(new TestMaterial(1));
	bg->sky = &sky;
	world.setBackgroundMaterial(bg);
	auto portal = makeObject(makeSquare("portal"), Reference<Material>(new ExitPortalMaterial(&world)));
	portal->buildGeometry(context, "", settings, out, false, 0, 1);
	const Vec4f n(0, 0, -1, 0); // the portal faces into the room below; the sky is above
	const HitInfo hit(0, Vec2<float>(0.1f, 0.1f));
	Vec4f d;
	portal->sampleExitDirection(Vec4f(0, 0, 0, 1), hit, Vec2<float>(0.75f, 0.3f), n, false, 0, d);
	EXPECT_FLOAT_EQ(sky.last.x, 0.5f);
	EXPECT_FLOAT_EQ(sky.last.y, 0.3f);
	EXPECT_NEAR(d.z, -normalise(Vec4f(0.5f, 0, 1, 0)).z, 1e-6f);
	const float c = std::max(0.0f, dot(n, d));
	EXPECT_NEAR(portal->exitDirectionPDF(Vec4f(0, 0, 0, 1), hit, n, d, false, 0), 0.5 * 3.0 + 0.5 * c / PI, 1e-6);

	portal->sampleExitDirection(Vec4f(0, 0, 0, 1), hit, Vec2<float>(0.25f, 0.3f), n, false, 0, d);
	const Vec4f want =
	    GeometrySampling::sampleHemisphereCosineWeighted(GeometrySampling::basisForNormal(n), Vec2<float>(0.5f, 0.3f));
	EXPECT_NEAR((d - want).length(), 0.0f, 1e-6f);

	// A sky that does not want sampling: plain cosine-weighted directions and density.
	sky.wants = false;
	portal->sampleExitDirection(Vec4f(0, 0, 0, 1), hit, Vec2<float>(0.75f, 0.3f), n, false, 0, d);
	const Vec4f cosine =
	    GeometrySampling::sampleHemisphereCosineWeighted(GeometrySampling::basisForNormal(n), Vec2<float>(0.75f, 0.3f));
	EXPECT_NEAR((d - cosine).length(), 0.0f, 1e-6f);
	EXPECT_NEAR(portal->exitDirectionPDF(Vec4f(0, 0, 0, 1), hit, n, d, false, 0), dot(n, d) / PI, 1e-6);
}
