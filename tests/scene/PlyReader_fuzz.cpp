// libFuzzer target for the PLY reader (not part of the g++ build). Build and run with clang from the source root:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     tests/scene/PlyReader_fuzz.cpp scene/PlyReader.cpp utils/Parser.cpp -o ply_fuzz
//   ./ply_fuzz -max_total_time=300 -rss_limit_mb=512
#include "scene/PlyReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
	if(!f)
		return 0;
	PlyReader reader(f);
	if(reader.readHeader())
	{
		reader.setCallback("vertex", "x", 0);
		reader.setCallback("face", "vertex_indices", 1);
		// Stop long bodies early: the fuzzer looks for faults, not for the end of a billion-element file.
		uint64_t values = 0;
		reader.readBody([&values](int, int64_t, double) { return ++values < 1000000; });
	}
	std::fclose(f);
	return 0;
}
