// Direct light: a diffuse floor under a small emitting sphere, at the scale of a room and far from the origin.
// On the axis below a sphere of radius r at height h the irradiance is pi Le (r/h)^2, so the floor's radiance
// there is rho Le (r/h)^2.
#include "TestScenes.h"

#include "integrators/MLTPathTracer.h"
#include "integrators/MultiBidirectionalPathTracer.h"
#include "integrators/RayRadianceEvaluator.h"

#include <gtest/gtest.h>

using namespace testscenes;

// At the scale of a room and at kilometres from the origin, where a point sampled on the light lies off its
// surface by the rounding of its coordinates (about 1 mm).
TEST(DirectLight, UniFloorUnderSmallSphereMatchesAnalyticIrradiance)
{
	const float rho = 0.5f, le = 100.0f, r = 0.2f, h = 2.0f;
	for(const float scale : {1.0f, 6000.0f})
	{
		const Vec3<float> below(1.5f * scale, -1.5f * scale, 0);
		Scene scene;
		scene.settings.bidirectional = false;
		scene.settings.max_depth = 0; // the light sample at the first hit only
		scene.addFloor(10.0f * scale, diffuse(rho, 0.0f));
		scene.addSphere(r * scale, Vec3<float>(below.x, below.y, h * scale), diffuse(0.0f, le));
		scene.build(Vec3<float>(below.x, below.y - 5 * scale, scale));
		MTwister rng(41);
		MLTPathTracer builder(scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL,
		                      Rect2<double>(Vec2<double>(0, 0), Vec2<double>(1, 1)), scene.settings, 0.0, 1.0);
		Ray ray;
		const Vec4f start(below.x + 3 * scale, below.y, scale, 1);
		World::makeRay(start, normalise(Vec4f(-3, 0, -1, 0)), ray);
		RayRadianceEvaluator evaluator;
		const float L = evaluator.evaluate(*scene.world, scene.context, builder, 550.0f, ray, 0.0, 0.0, 40000);
		const double sin2 = (double)(r * r) / (h * h);
		EXPECT_NEAR(L, rho * le * sin2, 0.01 * rho * le * sin2) << "scale " << scale;
	}
}

// The floor under a small square light: its radiance at a point is rho / pi times the polygon's irradiance.
TEST(DirectLight, UniFloorUnderSmallQuadMatchesAnalyticIrradiance)
{
	const float rho = 0.5f, le = 100.0f, a = 0.15f, h = 2.0f;
	Scene scene;
	scene.settings.bidirectional = false;
	scene.settings.max_depth = 0;
	quadLightOverPlane(scene, rho, a, h, le);
	MTwister rng(43);
	MLTPathTracer builder(scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL,
	                      Rect2<double>(Vec2<double>(0, 0), Vec2<double>(1, 1)), scene.settings, 0.0, 1.0);
	RayRadianceEvaluator evaluator;
	// On the axis and off it, where the light is seen obliquely.
	for(const Vec3<double> p : {Vec3<double>(0, 0, 0), Vec3<double>(1.2, 0.5, 0)})
	{
		const Vec4f start(3, 0, 1, 1), target((float)p.x, (float)p.y, 0, 1);
		Ray ray;
		World::makeRay(start, normalise(target - start), ray);
		const float L = evaluator.evaluate(*scene.world, scene.context, builder, 550.0f, ray, 0.0, 0.0, 40000);
		const std::vector<Vec3<double>> quad = {Vec3<double>(-a, -a, h), Vec3<double>(-a, a, h), Vec3<double>(a, a, h),
		                                        Vec3<double>(a, -a, h)};
		const double expected = rho / M_PI * le * polygonIrradiance(quad, p, Vec3<double>(0, 0, 1));
		EXPECT_NEAR(L, expected, 0.01 * expected) << "at " << p.x << ", " << p.y;
	}
}

// The bidirectional builder's connections to the light at kilometres from the origin light the floor as at
// the scale of a room.
TEST(DirectLight, BidiFloorUnderSphereAtKilometresMatchesRoomScale)
{
	Estimate e[2];
	for(int k = 0; k < 2; ++k)
	{
		Scene scene;
		scene.settings.bidirectional = true;
		scene.settings.max_depth = 1;
		sphereLightOverFloor(scene, k == 0 ? 1.0f : 6000.0f);
		MTwister rng(45 + k);
		MultiBidirectionalPathTracer builder(scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL,
		                                     Rect2<double>(Vec2<double>(0, 0), Vec2<double>(1, 1)), scene.settings, 0.0,
		                                     1.0);
		e[k] = meanY(builder, rng, 160000, true);
	}
	ASSERT_GT(e[0].mean, 0);
	const double ratio = e[1].mean / e[0].mean;
	const double sigma = std::hypot(e[1].se, ratio * e[0].se) / e[0].mean;
	EXPECT_NEAR(ratio, 1.0, 0.01 + 3 * sigma) << "+- " << sigma;
}
