// libFuzzer target for the n-k data reader (not part of the g++ build). The seeds in nk_data_seeds are a
// well-formed file, the counts that once overflowed or sized gigabyte tables, and files refused for a reason
// of their own (no table, units other than eV, a row that is no number). Build and run with clang:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. tests/materials/ComplexIOR_fuzz.cpp
//     materials/ComplexIOR.cpp spectral/{SpectrumGraph,Spectrum,SingleFreq,Regular3Spectrum,generated/CIEXYZTable}.cpp
//     utils/{FileUtils,StringUtils,ConPrint,Mutex,Plotter,Clock,Timer,GUIBridge,PlatformUtils}.cpp -o nk_fuzz
//   ./nk_fuzz -max_total_time=60 -rss_limit_mb=512 work_nk tests/materials/nk_data_seeds
#include "materials/ComplexIORDataSet.h"
#include "materials/ComplexIORDataSetExcep.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const int fd = memfd_create("nk", 0);
	static const std::string path = "/proc/self/fd/" + std::to_string(fd);
	if(ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size)
		return 0;
	try
	{
		ComplexIORDataSet set;
		set.loadFromNKData(path);
	}
	catch(const ComplexIORDataSetExcep&)
	{
	}
	return 0;
}
