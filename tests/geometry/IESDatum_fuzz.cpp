// libFuzzer target for the IES profile reader (not part of the g++ build). Build and run with clang from the
// source root, seeded with profiles that once crashed renders or were refused without naming the file:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. tests/geometry/IESDatum_fuzz.cpp
//     geometry/IESDatum.cpp utils/{ConPrint,FileUtils,GUIBridge,Mutex,Parser,StringUtils}.cpp -o ies_fuzz
//   mkdir -p /tmp/ies_corpus && ./ies_fuzz -max_total_time=120 -rss_limit_mb=512 -close_fd_mask=1
//     /tmp/ies_corpus tests/geometry/fuzz_seeds/ies
// A profile that is read has a finite, non-negative flux and finite, non-negative intensities.
#include "geometry/IESDatum.h"
#include "geometry/IESDatumExcep.h"
#include "tests/FuzzInputFile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const FuzzInputFile file("ies");
	if(!file.write(data, size))
		return 0;
	try
	{
		const IESDatum datum(file.path);
		const double flux = datum.getTotalLuminousFlux();
		if(!(std::isfinite(flux) && flux >= 0))
			std::abort();
		for(double theta = 0; theta < 3.2; theta += 0.4)
			for(double phi = 0; phi < 6.3; phi += 0.7)
			{
				const double v = datum.getNormalisedLuminousIntensity(theta, phi);
				if(!(std::isfinite(v) && v >= 0))
					std::abort();
			}
	}
	catch(const IESDatumExcep&)
	{
	}
	return 0;
}
