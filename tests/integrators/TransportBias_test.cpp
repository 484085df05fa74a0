// Estimator shortcuts that bias a picture. Region-by-region agreement with the path tracer (heavy, release
// stage): a glossy sphere whose direction sampling often fails at grazing angles (analytic and smooth-normal
// mesh) under the bidirectional builder. And a bidirectional camera sample whose subpath scatters in dense fog
// at zero distance. And the bidirectional builder at a short max_depth, which must bound the joined path as the
// path tracer bounds its own.
#include "FilmComparison.h"
#include "SamplerFilm.h"
#include "TestScenes.h"

#include "integrators/MultiBidirectionalPathTracer.h"
#include "materials/ConstantScalarMatParameter.h"
#include "materials/Phong.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace testscenes;

namespace
{
const Rect2<double> full_film(Vec2<double>(0, 0), Vec2<double>(1, 1));
const unsigned int regions = 8; // the film is regions x regions pixels: one pixel per region
const unsigned int num_seeds = 6;
const unsigned int parallel = 4;

Reference<Material> phong(float albedo, float exponent)
{
	SilentOutput out;
	return Reference<Material>(new Phong({}, constantSpectrum(albedo), {}, {}, {},
	                                     Reference<ScalarMatParameter>(new ConstantScalarMatParameter(exponent)), {},
	                                     {}, 0, "", 1.0f, 1.5f, false, false, 1.0f, out, ""));
}

// A sphere of radius r around c as a latitude-longitude mesh with smoothed vertex normals.
void addSmoothSphereMesh(Scene& s, float r, const Vec3<float>& c, const Reference<Material>& mat)
{
	const int rings = 24, segments = 48;
	RayMesh* mesh = newAligned<RayMesh>("ball", true, 0u, 0.0, false, 10.0, false, false, false, false, 1e9);
	mesh->addMaterialUsed("default");
	for(int i = 0; i <= rings; ++i)
		for(int j = 0; j < segments; ++j)
		{
			const float theta = (float)M_PI * i / rings, phi = 2 * (float)M_PI * j / segments;
			const Vec3<float> n(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
			mesh->addVertex(c + n * r, n);
		}
	const unsigned int uv[3] = {0, 0, 0};
	for(int i = 0; i < rings; ++i)
		for(int j = 0; j < segments; ++j)
		{
			const unsigned int a = i * segments + j, b = i * segments + (j + 1) % segments;
			const unsigned int t0[3] = {a, a + segments, b + segments};
			const unsigned int t1[3] = {a, b + segments, b};
			if(i != rings - 1)
				mesh->addTriangle(t0, uv, 0);
			if(i != 0)
				mesh->addTriangle(t1, uv, 0);
		}
	mesh->endOfModel();
	s.insert(AlignedRef<Geometry, 16>(mesh), frameAt(Vec3<float>(0, 0, 0)), mat);
}

// The coloured room and its ceiling light around a glossy sphere (exponent 30 over albedo 0.5).
void phongRoom(Scene& s, bool mesh)
{
	addCornellWalls(s);
	s.addCeilingLight(0.25f, Vec3<float>(0, 0.2f, 0.99f), 15.0f);
	const Vec3<float> c(0.0f, 0.3f, -0.5f);
	if(mesh)
		addSmoothSphereMesh(s, 0.45f, c, phong(0.5f, 30.0f));
	else
		s.addSphere(0.45f, c, phong(0.5f, 30.0f));
	s.build(roomCamera());
}

void phongSphereRoom(Scene& s)
{
	phongRoom(s, false);
}

void phongMeshRoom(Scene& s)
{
	phongRoom(s, true);
}

// Every region of a within 1 % + 3 sigma of b's; the report lists the ratios of those that are not.
struct RegionCheck
{
	unsigned int failures = 0;
	std::string report;
};

RegionCheck compareRegions(const FilmStats& a, const FilmStats& b)
{
	RegionCheck r;
	std::ostringstream os;
	os << "whole film " << a.total / b.total << " +- " << std::sqrt(a.total_var_mean + b.total_var_mean) / b.total
	   << ";";
	for(size_t i = 0; i < a.mean.size(); ++i)
	{
		const double sigma = std::sqrt(a.var_mean[i] + b.var_mean[i]);
		if(!(std::fabs(a.mean[i] - b.mean[i]) <= 0.01 * b.mean[i] + 3 * sigma))
		{
			++r.failures;
			os << " (" << i % a.w << "," << i / a.w << ") " << a.mean[i] / b.mean[i] << " +- " << sigma / b.mean[i];
		}
	}
	r.report = os.str();
	return r;
}

void expectRegionsAgree(SceneBuilder build, SamplerKind kind, bool bidirectional, unsigned int n,
                        unsigned int n_reference)
{
	const FilmStats ref =
	    filmStats(samplerFilm(build, PT, false, n_reference), regions, regions, seedRange(1, num_seeds), parallel);
	const FilmStats a =
	    filmStats(samplerFilm(build, kind, bidirectional, n), regions, regions, seedRange(101, num_seeds), parallel);
	ASSERT_GT(ref.total, 0);
	const RegionCheck c = compareRegions(a, ref);
	EXPECT_EQ(c.failures, 0u) << c.report;
	EXPECT_NEAR(a.total / ref.total, 1.0, 0.01 + 3 * std::sqrt(a.total_var_mean + ref.total_var_mean) / ref.total)
	    << c.report;
}
} // namespace

// Grazing views of the glossy coat often sample a direction below the surface: the vertex reached there still
// ends eye and light subpaths, so the strategies that join at it or find the light from it are kept.
TEST(HeavyTransport, BidirectionalGlossySphereMatchesThePathTracerByRegion)
{
	expectRegionsAgree(phongSphereRoom, PT, true, 100000, 200000);
}

TEST(HeavyTransport, BidirectionalGlossyMeshMatchesThePathTracerByRegion)
{
	expectRegionsAgree(phongMeshRoom, PT, true, 100000, 200000);
}

// The Cornell box at max_depth D.
template <int D>
void cornellAtDepth(Scene& s)
{
	s.settings.max_depth = D;
	cornellBox(s);
}

// max_depth bounds the joined path as it bounds the path tracer's (one ray from the lens and max_depth more, then
// a light sample): no strategy adds longer paths, and each path's weights sum over the strategies that reach it.
TEST(BidirectionalBuilder, ShortMaxDepthMatchesThePathTracerByRegion)
{
	const struct
	{
		int max_depth;
		SceneBuilder build;
	} cases[] = {{0, cornellAtDepth<0>}, {1, cornellAtDepth<1>}, {2, cornellAtDepth<2>}, {3, cornellAtDepth<3>}};
	for(const auto& c : cases)
	{
		SCOPED_TRACE("max_depth " + std::to_string(c.max_depth));
		expectRegionsAgree(c.build, PT, true, 20000, 40000);
	}
}

// A medium scatter so close to the vertex before it that the two share one position (an edge of length 0) ends
// the subpath there: its area densities would divide by the zero length and turn every weight of the camera
// sample into NaN, which the samplers drop. The eye subpath's first distance sample is primary dimension 16.
TEST(BidirectionalBuilder, ZeroLengthEdgeInDenseFogKeepsTheCameraSampleFinite)
{
	// Away from the axes (every coordinate at least 0.5) a step of 1.2e-8 leaves the lens point unchanged.
	Scene scene;
	scene.settings.bidirectional = true;
	scene.addClosedBox(1.0f, diffuse(0.6f, 0.0f));
	scene.addCeilingLight(0.3f, Vec3<float>(0, 0.2f, 0.99f), 12.0f);
	scene.fillWithMedium(3.0f, 0.1f, 10.0f);
	scene.build(Vec3<float>(0.5f, -0.6f, 0.5f));
	MTwister rng(5);
	MultiBidirectionalPathTracer builder(scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL, full_film,
	                                     scene.settings, 0.0, 1.0);
	SampleServer server;
	std::vector<ContributionSplat> splats;
	unsigned int non_finite = 0, with_splats = 0;
	for(int path = 0; path < 400; ++path)
	{
		server.setCount(64);
		for(unsigned int i = 0; i < 64; ++i)
			server.getEntries()[i] = SampleServer::Entry{rng.unitRandom(), 0};
		server.getEntries()[16].value = 1e-7f;
		if(builder.buildPathForSamples(server, splats))
			++with_splats;
		for(const ContributionSplat& s : splats)
			if(!std::isfinite(s.X) || !std::isfinite(s.Y) || !std::isfinite(s.Z))
				++non_finite;
	}
	EXPECT_EQ(non_finite, 0u);
	EXPECT_GT(with_splats, 0u);
}
