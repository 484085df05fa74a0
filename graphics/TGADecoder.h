#pragma once

#include "graphics/Map2D.h"
#include "utils/Reference.h"

#include <string>

// Truevision TGA files: an 18-byte header, the ID field skipped; image types 1 and 9 (8-bit
// indices into a colour map of 15, 16, 24 or 32-bit entries), 2 and 10 (true-colour at 15, 16, 24
// or 32 bits per pixel; a colour map they carry is skipped) and 3 and 11 (grey, 8 bits, or 16 with
// 8 bits of alpha), the types 9 to 11 run-length encoded. Bit 5 of the descriptor gives a top-left
// origin, bit 4 right-to-left rows; alpha is dropped. Gives a ByteTexture of 3 channels (1 for grey).
class TGADecoder
{
public:
	static Reference<Map2D> decode(const std::string& path);
};
