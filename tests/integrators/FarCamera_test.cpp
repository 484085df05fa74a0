// A lit room rendered with the camera near the origin and with the whole scene scaled 6000 times and moved so
// that the camera lies about 40 km from the origin, where a float coordinate is rounded by about 4 mm while the
// lens lies 5 cm from the sensor. Radiance does not change with the scale, so the two pictures must agree.
#include "TestScenes.h"

#include "integrators/MLTPathTracer.h"
#include "integrators/MultiBidirectionalPathTracer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

using namespace testscenes;

namespace
{
// The white room [-1, 1]^3 with a square ceiling light and a sphere, times scale, moved by offset; the camera
// near the front wall looking at the back wall.
void movedRoom(Scene& s, float scale, const Vec3<float>& offset)
{
	const auto P = [&](float x, float y, float z) { return offset + Vec3<float>(x, y, z) * scale; };
	const Reference<Material> white = diffuse(0.7f, 0.0f);
	s.addQuad(P(-1, -1, -1), P(1, -1, -1), P(1, 1, -1), P(-1, 1, -1), white);
	s.addQuad(P(-1, -1, 1), P(-1, 1, 1), P(1, 1, 1), P(1, -1, 1), white);
	s.addQuad(P(-1, 1, -1), P(1, 1, -1), P(1, 1, 1), P(-1, 1, 1), white);
	s.addQuad(P(-1, -1, -1), P(-1, -1, 1), P(1, -1, 1), P(1, -1, -1), white);
	s.addQuad(P(-1, -1, -1), P(-1, 1, -1), P(-1, 1, 1), P(-1, -1, 1), white);
	s.addQuad(P(1, -1, -1), P(1, -1, 1), P(1, 1, 1), P(1, 1, -1), white);
	const float a = 0.25f;
	s.addQuad(P(-a, 0.2f - a, 0.99f), P(-a, 0.2f + a, 0.99f), P(a, 0.2f + a, 0.99f), P(a, 0.2f - a, 0.99f),
	          diffuse(0.0f, 15.0f));
	s.addSphere(0.35f * scale, P(-0.4f, 0.4f, -0.65f), diffuse(0.8f, 0.0f));
	s.build(P(0, -0.9f, 0));
}
} // namespace

TEST(FarCamera, PictureAt40KilometresMatchesTheRoomAtTheOrigin)
{
	const Rect2<double> film(Vec2<double>(0, 0), Vec2<double>(1, 1));
	for(const bool bidi : {false, true})
	{
		Estimate e[2];
		for(int k = 0; k < 2; ++k)
		{
			Scene scene;
			scene.settings.bidirectional = bidi;
			scene.settings.max_depth = 3;
			if(k == 0)
				movedRoom(scene, 1.0f, Vec3<float>(0, 0, 0));
			else
				movedRoom(scene, 6000.0f, Vec3<float>(24000.0f, 30000.0f, 6000.0f));
			MTwister rng(61 + k);
			std::unique_ptr<PathBuilder> builder;
			if(bidi)
				builder = std::make_unique<MultiBidirectionalPathTracer>(
				    scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL, film, scene.settings, 0.0, 1.0);
			else
				builder = std::make_unique<MLTPathTracer>(
				    scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL, film, scene.settings, 0.0, 1.0);
			e[k] = meanY(*builder, rng, 40000, bidi);
		}
		ASSERT_GT(e[0].mean, 0);
		const double ratio = e[1].mean / e[0].mean;
		const double sigma = std::hypot(e[1].se, ratio * e[0].se) / e[0].mean;
		std::cout << (bidi ? "bidirectional" : "path tracer") << ": far over near " << ratio << " +- " << sigma
		          << std::endl;
		EXPECT_NEAR(ratio, 1.0, 0.005 + 3 * sigma) << (bidi ? "bidirectional" : "path tracer") << ": +- " << sigma;
	}
}
