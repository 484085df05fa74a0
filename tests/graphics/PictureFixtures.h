#pragma once

// Small picture files written by the tests themselves, with the real libraries where there is
// one (libpng, libjpeg, libtiff, OpenEXR) and by hand for BMP, TGA and raw float.

#include "utils/Colour3.h"

#include <string>
#include <vector>

namespace graphics_test
{

// Expected texels, row 0 the top row, as values in [0, 1] (or any float for HDR formats).
struct Picture
{
	unsigned int width = 0, height = 0;
	std::vector<Colour3<float>> texels;
	Colour3<float> at(unsigned int x, unsigned int y) const { return texels[(size_t)y * width + x]; }
};

// The byte pattern of the 8-bit fixtures: (x, y) -> (r, g, b).
unsigned char patternR(unsigned int x, unsigned int y);
unsigned char patternG(unsigned int x, unsigned int y);
unsigned char patternB(unsigned int x, unsigned int y);
Picture bytePattern(unsigned int w, unsigned int h, bool grey);

// Each writer writes the file and returns the picture a reader should give back.
Picture writePNGPalette(const std::string& path);
Picture writePNG16(const std::string& path);
Picture writeJPEG(const std::string& path, bool grey);
Picture writeTIFF(const std::string& path, bool lzw);
Picture writeEXRHalf(const std::string& path);
Picture writeBMP(const std::string& path, unsigned int bpp, bool top_down);
Picture writeTGA(const std::string& path, bool rle, bool top_origin, bool grey);
Picture writeRawFloat(const std::string& path, unsigned int side);

} // namespace graphics_test
