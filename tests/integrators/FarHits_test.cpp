// A scene whose extent overflows single precision: around a sphere 4e18 from the origin the environment sphere's
// radius squared is infinite, so a ray that misses the sphere meets the background at no finite distance. The
// path builders take such a hit for a miss; an infinite distance passed for a scatter in the clear air, whose
// medium has no phase function, and the builders read the missing phase function.
#include "TestScenes.h"

#include "integrators/GenericPathTracer.h"
#include "integrators/GenericPathTracerHitCallBack.h"
#include "integrators/MLTPathTracer.h"
#include "integrators/MultiBidirectionalPathTracer.h"
#include "tests/utils/BoundedChild.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace testscenes;

namespace
{

// A grey sphere 4e18 ahead of the camera under a uniform background of radiance 1.
void farSphere(Scene& s)
{
	s.addSphere(1.0f, Vec3<float>(0, 4e18f, 0), diffuse(0.5f, 0.0f));
	s.world->setBackgroundMaterial(diffuse(0.0f, 1.0f));
	s.build(Vec3<float>(0, -4, 0));
}

} // namespace

// Records whether every hit's weight is finite and not negative.
class CountingCallBack final : public GenericPathTracerHitCallBack
{
public:
	void hit(const FullHitInfo&, const Vec4f&, ThreadContext&, const SpectralVector&,
	         const PolarisationVec& weight) override
	{
		for(int i = 0; i < 8; ++i)
			finite = finite && std::isfinite(weight[i]) && weight[i] >= 0;
	}
	bool finite = true;
};

TEST(FarHits, BuildersTakeAHitAtNoFiniteDistanceForAMiss)
{
	const Rect2<double> film(Vec2<double>(0, 0), Vec2<double>(1, 1));
	// Each gives "finite" when its estimate (or every weight it reports) is finite and not negative.
	const auto builderEstimate = [](MTwister& rng, PathBuilder& builder)
	{
		const Estimate e = meanY(builder, rng, 2000, false);
		return std::string(std::isfinite(e.mean) && e.mean >= 0 ? "finite" : "not finite");
	};
	const struct
	{
		const char* name;
		std::function<std::string(Scene&, MTwister&)> run;
	} builders[] = {
	    {"unidirectional",
	     [&](Scene& s, MTwister& rng)
	     {
		     MLTPathTracer b(s.context, *s.world, rng, PathSampler::ILLUMINATION_ALL, film, s.settings, 0.0, 1.0);
		     return builderEstimate(rng, b);
	     }},
	    {"bidirectional",
	     [&](Scene& s, MTwister& rng)
	     {
		     MultiBidirectionalPathTracer b(s.context, *s.world, rng, PathSampler::ILLUMINATION_ALL, film, s.settings,
		                                    0.0, 1.0);
		     return builderEstimate(rng, b);
	     }},
	    {"generic",
	     [&](Scene& s, MTwister& rng)
	     {
		     CountingCallBack hits;
		     GenericPathTracer b(s.context, *s.world, rng, PathSampler::ILLUMINATION_ALL, film, s.settings, 0.0, 1.0,
		                         &hits);
		     SobolSequence sobol(0xFFFFFFFFu, 32, rng);
		     SampleServer server;
		     for(int i = 0; i < 2000; ++i)
		     {
			     sobol.initSamples(server, false, 0);
			     b.buildPathForSamples(server);
		     }
		     return std::string(hits.finite ? "finite" : "not finite");
	     }},
	};
	for(const auto& b : builders)
	{
		// In a child: the fault was a null dereference. No load comes near the bound.
		const std::string result = runInBoundedChild(
		    [&]
		    {
			    Scene scene;
			    farSphere(scene);
			    MTwister rng(5);
			    return b.run(scene, rng);
		    },
		    600);
		EXPECT_EQ(result, "finite") << b.name;
	}
}
