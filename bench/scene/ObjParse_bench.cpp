// OBJ parse throughput on a generated grid mesh of 2 million triangles (quads written as fans of two).
// Run: build with -DTAVRIN_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release, then bench_scene --benchmark_filter=Obj.
#include "geometry/ModelLoadingStreamHandler.h"
#include "geometry/RayMesh.h"
#include "scene/FormatDecoderObj.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace
{

// Counts what arrives, so that the figure is the reader's own.
class CountingHandler final : public ModelLoadingStreamHandler
{
public:
	void setMaxNumTexcoordSets(unsigned int) override {}
	void addMaterialUsed(const std::string&) override {}
	void addVertex(const Vec3<float>& p) override { sum += p.x; }
	void addVertex(const Vec3<float>& p, const Vec3<float>&) override { sum += p.x; }
	void addUVs(const std::vector<Vec2<float>>& uvs) override { sum += uvs[0].x; }
	void addTriangle(const unsigned int* v, const unsigned int*, unsigned int) override { triangles += v[0] != 0; }
	void addUVSetExposition(const std::string&, unsigned int) override {}
	void endOfModel() override {}
	double sum = 0;
	size_t triangles = 0;
};

// An n x n grid of quads with texture coordinates and normals: 2 n^2 triangles.
const std::string& gridFile()
{
	static std::string path;
	if(!path.empty())
		return path;
	path = "/tmp/tavrin_obj_bench_" + std::to_string(getpid()) + ".obj";
	FILE* f = std::fopen(path.c_str(), "wb");
	const int n = 1000;
	std::fprintf(f, "# generated grid\nvn 0 0 1\nusemtl grid\n");
	for(int y = 0; y <= n; ++y)
		for(int x = 0; x <= n; ++x)
			std::fprintf(f, "v %.6f %.6f %.6f\nvt %.6f %.6f\n", x * 0.001, y * 0.001, 0.0001 * ((x * 7 + y * 3) % 11),
			             x / (double)n, y / (double)n);
	for(int y = 0; y < n; ++y)
		for(int x = 0; x < n; ++x)
		{
			const int a = y * (n + 1) + x + 1, b = a + 1, c = a + n + 2, d = a + n + 1;
			std::fprintf(f, "f %d/%d/1 %d/%d/1 %d/%d/1 %d/%d/1\n", a, a, b, b, c, c, d, d);
		}
	std::fclose(f);
	static struct Remover
	{
		~Remover() { std::remove(path.c_str()); }
	} remover;
	return path;
}

long fileSize(const std::string& path)
{
	FILE* f = std::fopen(path.c_str(), "rb");
	std::fseek(f, 0, SEEK_END);
	const long size = std::ftell(f);
	std::fclose(f);
	return size;
}

void BM_ObjParse(benchmark::State& state)
{
	const std::string& path = gridFile();
	const long bytes = fileSize(path);
	size_t triangles = 0;
	for(auto _ : state)
	{
		CountingHandler h;
		FormatDecoderObj().streamModel(path, h, 1.0f);
		triangles = h.triangles;
		benchmark::DoNotOptimize(h.sum);
	}
	state.SetBytesProcessed((int64_t)bytes * state.iterations());
	state.counters["triangles"] = (double)triangles;
	state.counters["MB"] = bytes / 1e6;
}
BENCHMARK(BM_ObjParse)->Unit(benchmark::kMillisecond);

// The same file into a triangle mesh, as the scene loader reads it.
void BM_ObjIntoRayMesh(benchmark::State& state)
{
	const std::string& path = gridFile();
	const long bytes = fileSize(path);
	for(auto _ : state)
	{
		RayMesh mesh("grid", false, 0, 1.0, false, 1.0, false, false, false, false, 1.0);
		FormatDecoderObj().streamModel(path, mesh, 1.0f);
	}
	state.SetBytesProcessed((int64_t)bytes * state.iterations());
}
BENCHMARK(BM_ObjIntoRayMesh)->Unit(benchmark::kMillisecond);

} // namespace
