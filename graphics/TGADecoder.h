#pragma once

#include "graphics/Map2D.h"
#include "utils/Reference.h"

#include <string>

// Truevision TGA files: an 18-byte header, the ID field skipped; image types 2 (true-colour),
// 10 (RLE true-colour) at 24 or 32 bits per pixel, and 3, 11 (grey, 8 bits). Bit 5 of the
// descriptor gives a top-left origin, bit 4 right-to-left rows. Colour-mapped images are refused.
// Gives a ByteTexture of 3 channels (1 for grey).
class TGADecoder
{
public:
	static Reference<Map2D> decode(const std::string& path);
};
