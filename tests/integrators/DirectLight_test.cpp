// Direct light: a diffuse floor under a small emitting sphere. On the axis below a sphere of radius r at
// height h the irradiance is pi Le (r/h)^2, so the floor's radiance there is rho Le (r/h)^2.
#include "TestScenes.h"

#include "integrators/MLTPathTracer.h"
#include "integrators/RayRadianceEvaluator.h"

#include <gtest/gtest.h>

using namespace testscenes;

TEST(DirectLight, UniFloorUnderSmallSphereMatchesAnalyticIrradiance)
{
	const float rho = 0.5f, le = 100.0f, r = 0.2f, h = 2.0f;
	Scene scene;
	scene.settings.bidirectional = false;
	scene.settings.max_depth = 0; // the light sample at the first hit only
	scene.addFloor(10.0f, diffuse(rho, 0.0f));
	scene.addSphere(r, Vec3<float>(0, 0, h), diffuse(0.0f, le));
	scene.build(Vec3<float>(0, -5, 1));
	MTwister rng(41);
	MLTPathTracer builder(scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL,
	                      Rect2<double>(Vec2<double>(0, 0), Vec2<double>(1, 1)), scene.settings, 0.0, 1.0);
	Ray ray;
	const Vec4f start(3, 0, 1, 1);
	World::makeRay(start, normalise(Vec4f(-3, 0, -1, 0)), ray);
	RayRadianceEvaluator evaluator;
	const float L = evaluator.evaluate(*scene.world, scene.context, builder, 550.0f, ray, 0.0, 0.0, 40000);
	const double sin2 = (double)(r * r) / (h * h);
	EXPECT_NEAR(L, rho * le * sin2, 0.01 * rho * le * sin2);
}
