// libFuzzer target for the binary mesh reader (not part of the g++ build).
// Build and run with clang:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. tests/scene_model/TavrinMesh_fuzz.cpp
//   scene_model/TavrinMesh.cpp -o tvmesh_fuzz
//   ./tvmesh_fuzz -max_total_time=60 -rss_limit_mb=512
#include "scene_model/TavrinMesh.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const int fd = memfd_create("tvmesh", 0);
	static const std::string path = "/proc/self/fd/" + std::to_string(fd);
	if(ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size)
		return 0;
	try
	{
		Tavrin::TavrinMesh mesh;
		Tavrin::TavrinMesh::readFromFile(path, mesh);
	}
	catch(const Tavrin::TavrinMeshExcep&)
	{
	}
	return 0;
}
