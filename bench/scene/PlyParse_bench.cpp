// PLY parse throughput, binary little-endian and ASCII, on a generated grid of 2 million triangles.
// Run: build with -DTAVRIN_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release, then bench_scene --benchmark_filter=Ply.
#include "geometry/ModelLoadingStreamHandler.h"
#include "scene/FormatDecoderPLY.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace
{

// Measures how fast the PLY reader turns a file into handler calls, for a binary and an ASCII copy
// of the same grid. BM_PlyParse has writeGrid produce the file, takes its size, streams it into a
// new CountingHandler on each pass and deletes it at the end. The handler stores no geometry and
// only keeps running totals, so the time excludes building a mesh.
class CountingHandler final : public ModelLoadingStreamHandler
{
public:
	void setMaxNumTexcoordSets(unsigned int) override {}
	void addMaterialUsed(const std::string&) override {}
	void addVertex(const Vec3<float>& p) override { sum += p.x; }
	void addVertex(const Vec3<float>& p, const Vec3<float>&) override { sum += p.x; }
	void addUVs(const std::vector<Vec2<float>>&) override {}
	void addTriangle(const unsigned int* v, const unsigned int*, unsigned int) override { triangles += v[0] != 0; }
	void addUVSetExposition(const std::string&, unsigned int) override {}
	void endOfModel() override {}
	double sum = 0;
	size_t triangles = 0;
};

// An n x n grid of quads written as triangles, with a normal per vertex that the reader skips.
std::string writeGrid(bool binary)
{
	// The process id keeps concurrent runs apart, the suffix the two encodings.
	const std::string path =
	    "/tmp/tavrin_ply_bench_" + std::to_string(getpid()) + (binary ? "_bin" : "_ascii") + ".ply";
	FILE* f = std::fopen(path.c_str(), "wb");
	const int n = 1000;
	// 1001 * 1001 = 1,002,001 vertices and 2,000,000 faces; the header announces these, so the
	// loops below must write exactly as many.
	const int num_verts = (n + 1) * (n + 1), num_faces = 2 * n * n;
	std::fprintf(f,
	             "ply\nformat %s 1.0\nelement vertex %d\nproperty float x\nproperty float y\nproperty float z\n"
	             "property float nx\nproperty float ny\nproperty float nz\nelement face %d\n"
	             "property list uchar int vertex_indices\nend_header\n",
	             binary ? "binary_little_endian" : "ascii", num_verts, num_faces);
	for(int y = 0; y <= n; ++y)
		for(int x = 0; x <= n; ++x)
		{
			// Same order as the header's properties. The binary branch writes the floats as they
			// lie in memory, which matches the header only on a little-endian machine.
			const float v[6] = {x * 0.001f, y * 0.001f, 0.0001f * ((x * 7 + y * 3) % 11), 0, 0, 1};
			if(binary)
				std::fwrite(v, sizeof(float), 6, f);
			else
				std::fprintf(f, "%g %g %g %g %g %g\n", v[0], v[1], v[2], v[3], v[4], v[5]);
		}
	for(int y = 0; y < n; ++y)
		for(int x = 0; x < n; ++x)
		{
			// Indices start at 0. The first quad has a = 0, b = 1, c = 1002, d = 1001 and splits
			// along a-c into 0 1 1002 and 0 1002 1001.
			const int a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
			const int tris[2][3] = {{a, b, c}, {a, c, d}};
			for(const auto& t : tris)
			{
				if(binary)
				{
					// The header declares the list length as uchar, so it takes one byte, and a
					// binary face 13 bytes.
					const uint8_t three = 3;
					std::fwrite(&three, 1, 1, f);
					std::fwrite(t, sizeof(int), 3, f);
				}
				else
					std::fprintf(f, "3 %d %d %d\n", t[0], t[1], t[2]);
			}
		}
	std::fclose(f);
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

void BM_PlyParse(benchmark::State& state)
{
	const bool binary = state.range(0) != 0;
	const std::string path = writeGrid(binary);
	const long bytes = fileSize(path);
	size_t triangles = 0;
	for(auto _ : state)
	{
		// New on each pass, so the totals start from 0 and triangles describes a single parse.
		CountingHandler h;
		FormatDecoderPLY().streamModel(path, h, 1.0f);
		triangles = h.triangles;
		// Keeps the compiler from dropping the summing as unused work.
		benchmark::DoNotOptimize(h.sum);
	}
	std::remove(path.c_str());
	state.SetBytesProcessed((int64_t)bytes * state.iterations());
	state.SetLabel(binary ? "binary" : "ascii");
	state.counters["triangles"] = (double)triangles;
}
BENCHMARK(BM_PlyParse)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
