// The closed ready-made scenes build, and light reaches every pixel in each of them with both builders.
#include "FilmComparison.h"
#include "TestScenes.h"

#include "integrators/PathTraceRenderer.h"

#include <gtest/gtest.h>

using namespace testscenes;

TEST(TestScenes, EachSceneIsLitAndClosed)
{
	// The element type takes a function of one argument, which picks the short cornellBox
	// overload; the other two have default arguments, which a function pointer cannot carry, hence
	// the lambdas.
	void (*const builders[])(Scene&) = {cornellBox, [](Scene& s) { glassSphere(s, true); },
	                                    [](Scene& s) { fogBox(s); }};
	for(const bool bidi : {false, true})
		for(size_t i = 0; i < std::size(builders); ++i)
		{
			const FilmStats st = filmStats(
			    [&](unsigned int seed, MasterBuffer& film)
			    {
				    Scene scene;
				    // Set before the scene is built, since build hands this flag to the world.
				    scene.settings.bidirectional = bidi;
				    builders[i](scene);
				    MTwister rng(seed);
				    PathTraceRenderer r(scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL,
				                        Rect2<double>(Vec2<double>(0, 0), Vec2<double>(1, 1)), scene.settings, film,
				                        0.0, 1.0);
				    for(int k = 0; k < 2000; ++k)
					    r.run(1.0);
				    return 2000.0;
			    },
			    8, 8, seedRange(1, 2));
			size_t lit = 0;
			// A NaN mean fails m > 0 as well, so it counts as unlit.
			for(const double m : st.mean)
				lit += m > 0;
			EXPECT_EQ(lit, st.mean.size()) << "scene " << i << " bidirectional " << bidi;
		}
}
