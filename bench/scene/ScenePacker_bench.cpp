// Scene packer throughput: packing and unpacking a scene that refers to 64 MB of files, either incompressible
// (like compressed texture data) or mesh text (OBJ lines). Bytes processed are the referenced files' bytes.
// Run: build with -DTAVRIN_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release, then bench_scene
// --benchmark_filter='BM_(Pack|Unpack)'.
#include "scene/TavrinScenePacker.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

constexpr int num_files = 8;
constexpr size_t file_size = 8u << 20;

struct BenchScene
{
	fs::path folder;
	std::string scene_path;
	int64_t bytes = 0;
};

// A folder with num_files files of file_size bytes and a scene referring to each, as texture or mesh.
BenchScene writeScene(bool mesh_text)
{
	BenchScene s;
	s.folder = fs::temp_directory_path() /
	           ("tavrin_packer_bench_" + std::to_string(::getpid()) + (mesh_text ? "_obj" : "_tex"));
	fs::remove_all(s.folder);
	fs::create_directories(s.folder / "src" / "files");
	std::mt19937 rng(1);
	std::ostringstream xml;
	xml << "<scene>\n";
	for(int i = 0; i < num_files; ++i)
	{
		const std::string name = "f" + std::to_string(i) + (mesh_text ? ".obj" : ".png");
		std::string data;
		data.reserve(file_size);
		if(mesh_text)
		{
			std::uniform_real_distribution<float> coord(-10.0f, 10.0f);
			char line[96];
			for(unsigned int k = 1; data.size() < file_size; ++k)
			{
				const int n = k % 3 == 0 ? std::snprintf(line, sizeof(line), "f %u %u %u\n", k - 2, k - 1, k)
				                         : std::snprintf(line, sizeof(line), "v %.6f %.6f %.6f\n", coord(rng),
				                                         coord(rng), coord(rng));
				data.append(line, (size_t)n);
			}
			data.resize(file_size);
			xml << "<mesh><name>m" << i << "</name><external><path>files/" << name << "</path></external></mesh>\n";
		}
		else
		{
			data.resize(file_size);
			for(size_t k = 0; k < file_size; k += 4)
			{
				const uint32_t r = (uint32_t)rng();
				std::memcpy(&data[k], &r, 4);
			}
			xml << "<material><name>t" << i << "</name><diffuse><texture><path>files/" << name
			    << "</path></texture></diffuse></material>\n";
		}
		std::ofstream(s.folder / "src" / "files" / name, std::ios::binary).write(data.data(), (long)data.size());
		s.bytes += (int64_t)data.size();
	}
	xml << "</scene>\n";
	s.scene_path = (s.folder / "src" / "scene.tvs").string();
	std::ofstream(s.scene_path) << xml.str();
	return s;
}

// Silences the packer's progress lines (conPrint) for the life of the guard.
struct QuietStdout
{
	QuietStdout()
	    : saved(std::cout.rdbuf(sink.rdbuf()))
	{
	}
	~QuietStdout() { std::cout.rdbuf(saved); }
	std::ostringstream sink;
	std::streambuf* saved;
};

void BM_Pack(benchmark::State& state)
{
	const bool mesh_text = state.range(0) != 0;
	const BenchScene scene = writeScene(mesh_text);
	const std::string archive = (scene.folder / "scene.ptvs").string();
	{
		const QuietStdout quiet;
		for(auto _ : state)
		{
			fs::remove(archive);
			TavrinScenePacker::packScene(scene.scene_path, archive, true);
		}
	}
	state.counters["archive_MB"] = (double)fs::file_size(archive) / (1 << 20);
	fs::remove_all(scene.folder);
	state.SetBytesProcessed(scene.bytes * state.iterations());
	state.SetLabel(mesh_text ? "mesh text" : "incompressible");
}
BENCHMARK(BM_Pack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Unpack(benchmark::State& state)
{
	const bool mesh_text = state.range(0) != 0;
	const BenchScene scene = writeScene(mesh_text);
	const std::string archive = (scene.folder / "scene.ptvs").string();
	{
		const QuietStdout quiet;
		TavrinScenePacker::packScene(scene.scene_path, archive, true);
		const fs::path target = scene.folder / "unpacked";
		for(auto _ : state)
		{
			// Unpacking never overwrites, so every pass needs an empty target.
			state.PauseTiming();
			fs::remove_all(target);
			state.ResumeTiming();
			TavrinScenePacker::unpack(archive, target.string());
		}
	}
	fs::remove_all(scene.folder);
	state.SetBytesProcessed(scene.bytes * state.iterations());
	state.SetLabel(mesh_text ? "mesh text" : "incompressible");
}
BENCHMARK(BM_Unpack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
