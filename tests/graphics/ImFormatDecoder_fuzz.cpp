// libFuzzer target for the picture readers and the tvi reader (not part of the g++ build).
// The first input byte picks the reader; the rest is the file. With TAVRIN_FUZZ_FORMAT set to an
// extension (png, jpg, tif, bmp, tga, exr, float, tvi) the whole input is a file of that format, so
// a folder of such files seeds the run. Build and run with clang:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. $(pkg-config --cflags OpenEXR libpng libtiff-4)
//     tests/graphics/ImFormatDecoder_fuzz.cpp graphics/{Bitmap,ByteTexture,Image,RowBuffer,TavrinImage,*Decoder}.cpp
//     utils/{FileUtils,StringUtils,TempFileWrite}.cpp -o picture_fuzz
//     $(pkg-config --libs OpenEXR libpng libtiff-4) -ljpeg -lz
//   ./picture_fuzz -max_total_time=60
//   TAVRIN_FUZZ_FORMAT=png ./picture_fuzz -max_total_time=300 -rss_limit_mb=512 -max_len=1000000 \
//     work_png ../shared/corpus/png
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/Image.h"
#include "graphics/TavrinImage.h"
#include "graphics/TavrinImageExcep.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const char* const fixed = std::getenv("TAVRIN_FUZZ_FORMAT");
	static const char* const exts[] = {"png", "jpg", "tif", "bmp", "tga", "exr", "float", "tvi"};
	if(size == 0 && !fixed)
		return 0;
	const std::string ext = fixed ? fixed : exts[data[0] % 8];
	const size_t skip = fixed ? 0 : 1;
	const std::string path = "/tmp/tavrin_picture_fuzz_" + std::to_string(getpid()) + "." + ext;
	FILE* f = std::fopen(path.c_str(), "wb");
	if(!f)
		return 0;
	std::fwrite(data + skip, 1, size - skip, f);
	std::fclose(f);
	try
	{
		if(ext == "tvi")
		{
			TavrinImage ti;
			std::vector<Image> layers;
			std::vector<std::string> names;
			ti.read(path, layers, names);
		}
		else
			ImFormatDecoder::decodeImage(path);
	}
	catch(const ImFormatExcep&)
	{
	}
	catch(const TavrinImageExcep&)
	{
	}
	std::remove(path.c_str());
	return 0;
}
