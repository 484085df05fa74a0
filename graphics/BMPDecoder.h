#pragma once

#include "graphics/Map2D.h"
#include "utils/Reference.h"

#include <string>

// Windows BMP files: "BM" signature, a DIB header of 40 bytes or more, uncompressed (BI_RGB)
// 24 and 32 bits per pixel or 8 bits with a palette; a negative height means top-down rows.
// Gives a 3-channel ByteTexture. Anything else: "Unsupported BMP format.".
class BMPDecoder
{
public:
	static Reference<Map2D> decode(const std::string& path);
};
