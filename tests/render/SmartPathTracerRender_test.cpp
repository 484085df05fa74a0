// The smart path tracer preprocess as the render-thread manager runs it: the world keeps its result, and the
// render is the same picture, bit for bit, as without it (nothing reads the result).
#include "tests/integrators/TestScenes.h"

#include "graphics/MasterBuffer.h"
#include "integrators/PathTraceRenderer.h"
#include "integrators/SmartPathTracer.h"
#include "render/RenderThreadManager.h"
#include "tests/utils/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

namespace
{

const Rect2<double> full_film(Vec2<double>(0, 0), Vec2<double>(1, 1));

// One render thread's sampler, run a fixed number of times with the render thread's seed.
void render(testscenes::Scene& scene, MasterBuffer& film)
{
	MTwister rng(7);
	ThreadContext context;
	{
		PathTraceRenderer sampler(context, *scene.world, rng, PathSampler::ILLUMINATION_ALL, full_film, scene.settings,
		                          film, 0.0, 1.0);
		for(int i = 0; i < 20000; ++i)
			sampler.run(1.0);
	}
}

// Small preprocess counts, its plots in the temporary folder, for every preprocess in the scope.
class SmallPreprocess
{
public:
	SmallPreprocess(unsigned int light_paths, const std::string& name)
	    : counts(SmartPT::SmartPathTracer::defaultCounts())
	    , saved(counts)
	    , cell(std::filesystem::path(scratch.path) / (name + "_cell.png"))
	    , density(std::filesystem::path(scratch.path) / (name + "_density.png"))
	{
		counts.num_eye_paths = 40;
		counts.num_light_paths = light_paths;
		counts.cell_plot_path = cell.string();
		counts.density_plot_path = density.string();
	}
	~SmallPreprocess() { counts = saved; }
	SmallPreprocess(const SmallPreprocess&) = delete;
	SmallPreprocess& operator=(const SmallPreprocess&) = delete;

private:
	TempDir scratch;
	SmartPT::SmartPathTracer::Counts& counts;
	const SmartPT::SmartPathTracer::Counts saved;
	const std::filesystem::path cell, density;
};

TEST(SmartPathTracerRender, PreprocessIsKeptAndChangesNoPixel)
{
	std::unique_ptr<SmallPreprocess> small = std::make_unique<SmallPreprocess>(4000, "render");

	testscenes::Scene with, without;
	with.settings.smart_path_tracer = true;
	testscenes::cornellBox(with);
	testscenes::cornellBox(without);
	testscenes::SilentOutput out;
	MasterBuffer film_with(16, 16, 1, 16, 16), film_without(16, 16, 1, 16, 16);
	{
		RenderThreadManager manager;
		// No render threads: only the preprocess runs.
		manager.spawnThreads(*with.world, 0, full_film, 1, with.settings, film_with, out);
	}
	small.reset();
	ASSERT_NE(with.world->smart_path_tracer, nullptr);
	EXPECT_EQ(without.world->smart_path_tracer, nullptr);

	render(with, film_with);
	render(without, film_without);
	const Image& a = film_with.getLayers()[0];
	const Image& b = film_without.getLayers()[0];
	ASSERT_EQ(a.numPixels(), b.numPixels());
	double sum = 0;
	for(size_t i = 0; i < a.numPixels(); ++i)
		sum += a.getPixel(i).g;
	EXPECT_GT(sum, 0);
	EXPECT_EQ(std::memcmp(a.getData(), b.getData(), a.getByteSize()), 0);
}

// The preprocess shares its work among the render's threads, not every core: with one thread, thread zero shoots
// every photon path (its progress lines count up to the whole number).
TEST(SmartPathTracerRender, PreprocessRunsOnTheRendersThreads)
{
	const SmallPreprocess small(20000, "threads");

	testscenes::Scene scene;
	scene.settings.smart_path_tracer = true;
	testscenes::cornellBox(scene);
	testscenes::SilentOutput out;
	MasterBuffer film(16, 16, 1, 16, 16);
	// One render thread, which starts once the preprocess is done and ends with the manager.
	film.setSampleLimit(1);
	testing::internal::CaptureStdout();
	{
		RenderThreadManager manager;
		manager.spawnThreads(*scene.world, 1, full_film, 1, scene.settings, film, out);
	}
	const std::string printed = testing::internal::GetCapturedStdout();
	EXPECT_NE(printed.find("Thread zero has shot 18000 photon paths."), std::string::npos) << printed;
}

} // namespace
