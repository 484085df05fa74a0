#pragma once

#include "graphics/Map2D.h"
#include "utils/Reference.h"

#include <string>

// BMP files: "BM" signature, the OS/2 12-byte header or a Windows header of 40 bytes or more;
// 1, 4 and 8 bits per pixel with a palette (8 and 4 also RLE8 and RLE4 compressed, pixels the
// escapes skip taking palette entry 0, runs clipped at the end of their row), 16 and 32 bits with
// the default or BITFIELDS channel masks, and 24 bits. A negative height means top-down rows, also
// for RLE. Gives a 3-channel ByteTexture. Anything else: "Unsupported BMP format in '" + path + "': ...".
class BMPDecoder
{
public:
	static Reference<Map2D> decode(const std::string& path);
};
