// The smart path tracer preprocess at its production counts (20000 camera walks, 50000000 light walks) on the
// Cornell box, over all OpenMP threads; reports the stored hits and discs. The plots go to the temporary folder.
#include "tests/integrators/TestScenes.h"

#include "integrators/SmartPathTracer.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace
{

void BM_SmartPathTracerPreprocess(benchmark::State& state)
{
	testscenes::Scene scene;
	testscenes::cornellBox(scene);
	const std::filesystem::path tmp = std::filesystem::temp_directory_path();
	for(auto _ : state)
	{
		SmartPT::SmartPathTracer spt;
		SmartPT::SmartPathTracer::Counts counts;
		counts.num_light_paths = (unsigned int)state.range(0);
		counts.cell_plot_path = (tmp / "tavrin_bench_cell_data_plot.png").string();
		counts.density_plot_path = (tmp / "tavrin_bench_distribution_density_plot.png").string();
		spt.setCounts(counts);
		spt.preprocess(*scene.world, scene.settings);
		state.counters["discs"] = (double)spt.getCellData().size();
		state.counters["stored_hits"] = (double)spt.getNumStoredHits();
		state.counters["light_paths_per_s"] =
		    benchmark::Counter((double)counts.num_light_paths, benchmark::Counter::kIsIterationInvariantRate);
	}
}
BENCHMARK(BM_SmartPathTracerPreprocess)->Arg(50000000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
