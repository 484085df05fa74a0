// Participating media: light samples inside an absorbing medium are attenuated like every other path, and a
// scattering medium inside a closed emitting box loses no light through the walls.
#include "TestScenes.h"

#include "integrators/MLTPathTracer.h"
#include "integrators/MultiBidirectionalPathTracer.h"
#include "materials/BasicMedium.h"
#include "materials/ConstantVolumeParameter.h"
#include "materials/Specular.h"
#include "materials/UniformPhaseFunction.h"

#include <gtest/gtest.h>

using namespace testscenes;

namespace
{
const Rect2<double> full_film(Vec2<double>(0, 0), Vec2<double>(1, 1));

// Encloses everything in a sphere of radius 10 bounding a medium of index 1 (absorption sigma_a, scattering
// sigma_s, isotropic).
void fillWithMedium(Scene& scene, float sigma_a, float sigma_s)
{
	std::unique_ptr<PhaseFunction> phase;
	if(sigma_s > 0)
		phase = std::make_unique<UniformPhaseFunction>();
	auto medium = std::make_unique<BasicMedium>("fog", 2, 1.0f, 0.0f, constantVolume(sigma_a), std::move(phase),
	                                            constantVolume(sigma_s), 0.1f);
	const Medium* m = medium.get();
	scene.world->insertMedium(std::move(medium));
	scene.addSphere(10.0f, Vec3<float>(0, 0, 0),
	                Reference<Material>(new Specular({}, true, m, {}, {}, {}, {}, {}, 0, false)));
}

Estimate run(Scene& scene, bool bidirectional, unsigned int n, unsigned int seed)
{
	MTwister rng(seed);
	std::unique_ptr<PathBuilder> builder;
	if(bidirectional)
		builder = std::make_unique<MultiBidirectionalPathTracer>(
		    scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL, full_film, scene.settings, 0.0, 1.0);
	else
		builder = std::make_unique<MLTPathTracer>(scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL,
		                                          full_film, scene.settings, 0.0, 1.0);
	return meanY(*builder, rng, n, bidirectional);
}

void expectAgree(const Estimate& a, const Estimate& b, double rel_tol)
{
	const double sigma = std::sqrt(a.se * a.se + b.se * b.se);
	EXPECT_GT(b.mean, 0);
	EXPECT_NEAR(a.mean, b.mean, std::max(3 * sigma, rel_tol * b.mean)) << a.mean << " vs " << b.mean;
}

// A room of grey walls lit by a small emitting sphere, all inside an absorbing medium.
void absorbingRoom(Scene& scene, bool bidirectional, float sigma_a)
{
	scene.settings.bidirectional = bidirectional;
	scene.addClosedBox(2.0f, diffuse(0.5f, 0.0f));
	scene.addSphere(0.3f, Vec3<float>(0.0f, 1.2f, 1.2f), diffuse(0.0f, 20.0f));
	if(sigma_a > 0)
		fillWithMedium(scene, sigma_a, 0.0f);
	scene.build(Vec3<float>(0, -1.5f, 0));
}
} // namespace

TEST(Media, UniAndBidiAgreeInAnAbsorbingMedium)
{
	Scene uni_scene, bidi_scene, clear_scene;
	absorbingRoom(uni_scene, false, 0.5f);
	absorbingRoom(bidi_scene, true, 0.5f);
	absorbingRoom(clear_scene, false, 0.0f);
	ASSERT_EQ(uni_scene.world->camera_ptr->containing_media.size(), 2u);
	const Estimate uni = run(uni_scene, false, 200000, 1);
	const Estimate bidi = run(bidi_scene, true, 100000, 2);
	const Estimate clear = run(clear_scene, false, 100000, 3);
	expectAgree(uni, bidi, 0.02);
	// The medium darkens the picture.
	EXPECT_LT(uni.mean, 0.9 * clear.mean);
}

// Radiance in a closed emitting box filled with a non-absorbing fog is the walls' emission.
TEST(Media, FogInAClosedEmitterLosesNoLight)
{
	for(const bool bidi : {false, true})
	{
		Scene empty, fog;
		empty.settings.bidirectional = fog.settings.bidirectional = bidi;
		empty.addClosedBox(2.0f, diffuse(0.0f, 1.0f));
		empty.build();
		fog.addClosedBox(2.0f, diffuse(0.0f, 1.0f));
		fillWithMedium(fog, 0.0f, 1.0f);
		fog.build();
		const Estimate e = run(empty, bidi, 5000, 4);
		const Estimate f = run(fog, bidi, 40000, 5);
		expectAgree(f, e, 0.015);
	}
}

// A path that scatters in the fog and turns back towards the wall triangle its last segment was heading for
// must still meet that wall. The closest-hit query reports a triangle even when it is passed as the ignored
// pair (only the any-hit query of shadow rays skips it), and after a medium scatter the builders pass none.
TEST(Media, FogBoxWallsStopRaysFromInside)
{
	Scene scene;
	fogBox(scene);
	Ray ray;
	World::makeRay(Vec4f(0.2f, 0.1f, -0.3f, 1), normalise(Vec4f(1, 0.3f, 0.2f, 0)), ray);
	FullHitInfo first;
	const double t = scene.world->traceRay(ray, 0.0, scene.context, nullptr, 0xFFFFFFFF, first);
	ASSERT_NE(first.hit_object, nullptr);
	ASSERT_NEAR(t, 0.8 * std::sqrt(1.13), 1e-3); // the wall x = 1
	FullHitInfo again;
	const double t2 =
	    scene.world->traceRay(ray, 0.0, scene.context, first.hit_object, first.hit_info.sub_elem_index, again);
	EXPECT_EQ(again.hit_object, first.hit_object);
	EXPECT_EQ(again.hit_info.sub_elem_index, first.hit_info.sub_elem_index);
	EXPECT_NEAR(t2, t, 1e-6);
	SpectralVector wavelengths, vis;
	wavelengths.set(550.0f);
	scene.world->getTransmittanceAlongEdge(ray, 2.0f, scene.context, 0.0, nullptr, 0xFFFFFFFF, wavelengths, true, vis);
	EXPECT_EQ(vis[0], 0.0f);

	// With the only light outside the closed fog box, no path from the camera inside carries any light.
	for(const bool bidi : {false, true})
	{
		Scene dark;
		dark.settings.bidirectional = bidi;
		dark.addClosedBox(1.0f, diffuse(0.6f, 0.0f));
		dark.addSphere(1.9f, Vec3<float>(0, 0, 0), diffuse(0.0f, 50.0f));
		dark.fillWithMedium(3.0f, 0.05f, 1.0f);
		dark.build(roomCamera());
		ASSERT_EQ(dark.world->camera_ptr->containing_media.size(), 2u);
		const Estimate e = run(dark, bidi, 20000, 6);
		EXPECT_EQ(e.num_with_splats, 0u) << "bidirectional " << bidi;
	}
}

// Coefficients beyond float range (a valid double such as 1e39 becomes +inf) give a zero scatter distance and
// a weight that is not a number: the unidirectional builder ends such a path at its first scatter instead of
// scattering in place until max_depth. Medium scatters count towards max_depth like surface scatters, and the
// direction the last one samples is the path's last segment.
TEST(Media, UnidirectionalPathsEndInMediaBeyondFloatRange)
{
	struct Case
	{
		float sigma_a, sigma_s;
		int max_depth;
		unsigned int max_rays;
	};
	const Case cases[] = {
	    {INFINITY, 1.0f, 10000, 1},
	    {0.0f, INFINITY, 10000, 1},
	    {INFINITY, INFINITY, 10000, 1},
	    {0.0f, 50.0f, 5, 7}, // a dense fog that does not absorb: only max_depth ends its paths
	};
	for(const Case& c : cases)
	{
		Scene scene;
		scene.settings.bidirectional = false;
		scene.settings.max_depth = c.max_depth;
		scene.addClosedBox(2.0f, diffuse(0.5f, 1.0f));
		fillWithMedium(scene, c.sigma_a, c.sigma_s);
		scene.build();
		MTwister rng(1);
		MLTPathTracer builder(scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL, full_film,
		                      scene.settings, 0.0, 1.0);
		SobolSequence sobol(0xFFFFFFFFu, 32, rng);
		SampleServer server;
		std::vector<ContributionSplat> splats;
		unsigned int most_rays = 0;
		for(int i = 0; i < 100; ++i)
		{
			sobol.initSamples(server, false, 0);
			builder.buildPathForSamples(server, splats);
			most_rays = std::max(most_rays, builder.getLastNumRaysTraced());
		}
		EXPECT_LE(most_rays, c.max_rays) << "absorption " << c.sigma_a << ", scattering " << c.sigma_s;
	}
}

// An emitter the world gave no containing media (as one without an emission table gets): the bidirectional
// builder neither starts a light subpath on it nor joins a path to it, and the other light still arrives.
TEST(Media, BidirectionalBuilderHandlesAnEmitterWithoutContainingMedia)
{
	Scene scene;
	scene.settings.bidirectional = true;
	scene.addClosedBox(2.0f, diffuse(0.5f, 1.0f));
	scene.addSphere(0.3f, Vec3<float>(0.0f, 1.2f, 0.5f), diffuse(0.0f, 20.0f));
	scene.build();
	Object* box = scene.world->objects.at(0);
	ASSERT_TRUE(box->isEmitter());
	box->setContainingMedia({});
	EXPECT_EQ(box->highestPrecedenceContainingMedium(), nullptr);
	const Estimate e = run(scene, true, 20000, 7);
	EXPECT_GT(e.num_with_splats, 0u);
	EXPECT_TRUE(std::isfinite(e.mean));
}
