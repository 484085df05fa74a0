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

Reference<VolumeParameter> constantVolume(float v)
{
	return Reference<VolumeParameter>(new ConstantVolumeParameter(Reference<Spectrum>(new UniformSpectrum(v))));
}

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
