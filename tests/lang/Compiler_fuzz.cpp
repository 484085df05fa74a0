// libFuzzer target for the shading-language compiler and bytecode machine (not part of the g++ build).
// Build and run with clang from the top of a configured build (build/dev):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. -Ibuild/dev/generated \
//     tests/lang/Compiler_fuzz.cpp build/dev/lang/libtavrin_lang.a build/dev/graphics/libtavrin_graphics.a \
//     build/dev/utils/libtavrin_utils.a -o compiler_fuzz   (libraries built with clang and the same sanitizers)
//   ./compiler_fuzz -max_total_time=60 lang/Resources
// The test LangCompilerFuzz.BoundedMutations runs a fixed-seed version of this in CI.
#include "LangCompilerFuzz.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzzCompileAndRun(std::string(reinterpret_cast<const char*>(data), size));
	return 0;
}
