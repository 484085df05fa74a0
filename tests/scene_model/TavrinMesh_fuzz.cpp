// libFuzzer target for the binary mesh reader (not part of the g++ build). A mesh that is read keeps what its
// readers size their work by: every UV tuple fits in the file, and normals and UV pairs come in whole tuples.
// Build and run with clang from the source root, seeded with the file whose UV set count asked for 32 GB:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. tests/scene_model/TavrinMesh_fuzz.cpp
//   scene_model/TavrinMesh.cpp -o tvmesh_fuzz
//   mkdir -p /tmp/tvmesh_corpus && ./tvmesh_fuzz -max_total_time=120 -rss_limit_mb=512 -malloc_limit_mb=256
//     /tmp/tvmesh_corpus tests/scene_model/fuzz_seeds/tvmesh
#include "scene_model/TavrinMesh.h"
#include "tests/FuzzInputFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const FuzzInputFile file("tvmesh");
	if(!file.write(data, size))
		return 0;
	Tavrin::TavrinMesh mesh;
	try
	{
		Tavrin::TavrinMesh::readFromFile(file.path, mesh);
	}
	catch(const Tavrin::TavrinMeshExcep&)
	{
		return 0;
	}
	const uint64_t k = mesh.num_uv_mappings;
	if(k * sizeof(Tavrin::Vec2f) > size || (k != 0 && mesh.uv_pairs.size() % k != 0) ||
	   (!mesh.vert_normals.empty() && mesh.vert_normals.size() != mesh.vert_positions.size()))
		std::abort();
	return 0;
}
