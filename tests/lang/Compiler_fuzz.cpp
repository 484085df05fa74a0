// libFuzzer target for the shading-language compiler and bytecode machine (not part of the g++ build).
// Build and run with clang (about a minute to build; the corpus folder receives new inputs, so use a copy):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I.
//     $(llvm-config-14 --cxxflags | sed 's/-std=c++14//; s/-fno-exceptions//') tests/lang/Compiler_fuzz.cpp
//     lang/*.cpp lang/llvm/*.cpp lang/state/*.cpp graphics/PerlinNoise.cpp
//     utils/{ConPrint,FileUtils,GUIBridge,Mutex,StringUtils,Parser,Vec2,Vec3,Matrix2,Matrix3,MTwister}.cpp
//     $(llvm-config-14 --ldflags --libs) -o compiler_fuzz
//   mkdir -p /tmp/tsl_corpus && cp Resources/TSL_stdlib.txt /tmp/tsl_corpus/ && ./compiler_fuzz -max_total_time=60
//   /tmp/tsl_corpus
// The test LangCompilerFuzz.BoundedMutations runs a fixed-seed mutation loop of the same step in CI.
#include "LangCompilerFuzz.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzzCompileAndRun(std::string(reinterpret_cast<const char*>(data), size));
	return 0;
}
