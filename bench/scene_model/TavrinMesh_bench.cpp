/*
 * Times reading a mesh file back into an empty TavrinMesh. The grid is generated and written to a
 * temporary file before the loop, so the timed part is the read plus freeing the result, and the
 * byte rate comes from the size of the file on disk.
 */
#include "scene_model/TavrinMesh.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace Tavrin;

// Reading speed of a generated grid mesh of about 2 million triangles.
static void BM_TavrinMeshRead(benchmark::State& state)
{
	const uint32_t n = 1000; // (n+1)^2 vertices, 2 n^2 triangles
	TavrinMesh m;
	m.num_uv_mappings = 1;
	m.used_materials = {"default"};
	m.uv_set_expositions = {{"default", 0}};
	for(uint32_t y = 0; y <= n; ++y)
		for(uint32_t x = 0; x <= n; ++x)
		{
			m.vert_positions.push_back({(float)x, (float)y, 0});
			m.vert_normals.push_back({0, 0, 1});
			m.uv_pairs.push_back({(float)x / n, (float)y / n});
		}
	for(uint32_t y = 0; y < n; ++y)
		for(uint32_t x = 0; x < n; ++x)
		{
			const uint32_t v = y * (n + 1) + x;
			// The same indices serve positions and uv pairs, since both were pushed in the same
			// order. The two triangles share the edge from v + 1 to v + n + 1.
			m.triangles.push_back({{v, v + 1, v + n + 1}, {v, v + 1, v + n + 1}, 0});
			m.triangles.push_back({{v + 1, v + n + 2, v + n + 1}, {v + 1, v + n + 2, v + n + 1}, 0});
		}
	char tmpl[] = "/tmp/tavrin_mesh_bench_XXXXXX";
	// mkstemp replaces the X characters in tmpl itself, so tmpl must be a writable array.
	const int fd = mkstemp(tmpl);
	close(fd);
	TavrinMesh::writeToFile(tmpl, m);
	struct stat st;
	stat(tmpl, &st);

	for(auto _ : state)
	{
		TavrinMesh r;
		TavrinMesh::readFromFile(tmpl, r);
		benchmark::DoNotOptimize(r.triangles.data());
	}
	state.SetBytesProcessed((int64_t)state.iterations() * st.st_size);
	std::remove(tmpl);
}
BENCHMARK(BM_TavrinMeshRead)->Unit(benchmark::kMillisecond);
