// libFuzzer target for the 3DS reader: the chunk check and lib3ds behind it (not part of the g++ build). A load
// that leaves lib3ds's static chunk trace string deeper than it found it (a chunk given up half-read, which
// overflows the string some loads later) traps at once. Build and run with clang from the source root, seeded
// with the files that once crashed or hung lib3ds:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. tests/scene/Lib3dsReader_fuzz.cpp
//     scene/{Lib3dsChunkCheck,Lib3dsFormatDecoder,ModelDecoder}.cpp utils/{ConPrint,FileUtils,GUIBridge,Mutex,
//     StringUtils}.cpp -l3ds -o 3ds_fuzz
//   mkdir -p /tmp/3ds_corpus && ./3ds_fuzz -max_total_time=120 -rss_limit_mb=512 -timeout=10 -close_fd_mask=1
//     /tmp/3ds_corpus tests/scene/fuzz_seeds/3ds
#include "scene/Lib3dsFormatDecoder.h"
#include "scene/ModelFormatDecoderExcep.h"
#include "tests/FuzzInputFile.h"
#include "tests/scene/CountingHandler.h"
#include "tests/scene/Lib3dsTrace.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const FuzzInputFile file("3ds");
	if(!file.write(data, size))
		return 0;
	const int depth = lib3dsTraceDepth();
	try
	{
		CountingHandler handler;
		Lib3dsFormatDecoder().streamModel(file.path, handler, 1.0f);
	}
	catch(const ModelFormatDecoderExcep&)
	{
	}
	if(lib3dsTraceDepth() != depth)
		__builtin_trap();
	return 0;
}
