// Scene load time (the document walk, its materials, meshes and model files; no world build): the
// Cornell box example, and a scene whose one model is a generated OBJ of about 1 million triangles.
// Run: build with -DTAVRIN_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release, then bench_scene --benchmark_filter=SceneLoad.
#include "geometry/ThreadContext.h"
#include "materials/TextureServer.h"
#include "scene/CameraParseSettings.h"
#include "scene/SceneLoader.h"
#include "scene/World.h"
#include "utils/FileUtils.h"
#include "utils/PrintOutput.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{

class NullPrintOutput final : public PrintOutput
{
public:
	void print(const std::string&) override {}
	void printStr(const std::string&) override {}
};

void loadOnce(const std::string& path)
{
	ThreadContext context;
	World world;
	SceneLoader loader(std::string(TAVRIN_BENCH_SOURCE_DIR) + "/Resources", "cache");
	RendererSettings settings;
	NullPrintOutput out;
	CameraParseSettings camera_settings;
	loader.loadScene(context, world, FileUtils::getDirectory(path), path, true, settings, out, camera_settings);
	benchmark::DoNotOptimize(world.objects.size());
}

// A copy of the OBJ example with its tetrahedron replaced by an n x n grid of quads (2 n^2 triangles).
const std::string& bigMeshScene()
{
	static std::string scene;
	if(!scene.empty())
		return scene;
	const std::string dir = "/tmp/tavrin_scene_bench_" + std::to_string(getpid());
	std::filesystem::create_directories(dir);
	const std::string example = std::string(TAVRIN_BENCH_SOURCE_DIR) + "/examples/objenv/";
	std::filesystem::copy_file(example + "sky_latlong.png", dir + "/sky_latlong.png");
	std::filesystem::copy_file(example + "objenv.tvs", dir + "/scene.tvs");
	FILE* f = std::fopen((dir + "/tetra.obj").c_str(), "wb");
	const int n = 708;
	std::fprintf(f, "usemtl clay\n");
	for(int y = 0; y <= n; ++y)
		for(int x = 0; x <= n; ++x)
			std::fprintf(f, "v %g %g %g\n", x / (double)n - 0.5, y / (double)n - 0.5, 0.01 * ((x * 7 + y * 3) % 5));
	for(int y = 0; y < n; ++y)
		for(int x = 0; x < n; ++x)
		{
			const int a = y * (n + 1) + x + 1;
			std::fprintf(f, "f %d %d %d\nf %d %d %d\n", a, a + 1, a + n + 2, a, a + n + 2, a + n + 1);
		}
	std::fclose(f);
	scene = dir + "/scene.tvs";
	return scene;
}

void BM_SceneLoadCornell(benchmark::State& state)
{
	TextureServer::install(std::make_unique<TextureServer>());
	for(auto _ : state)
		loadOnce(std::string(TAVRIN_BENCH_SOURCE_DIR) + "/examples/cornell/cornell.tvs");
	TextureServer::destroy();
}
BENCHMARK(BM_SceneLoadCornell)->Unit(benchmark::kMillisecond);

void BM_SceneLoadMillionTriangleObj(benchmark::State& state)
{
	const std::string& path = bigMeshScene();
	TextureServer::install(std::make_unique<TextureServer>());
	for(auto _ : state)
		loadOnce(path);
	TextureServer::destroy();
	state.counters["triangles"] = 2.0 * 708 * 708;
}
BENCHMARK(BM_SceneLoadMillionTriangleObj)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
