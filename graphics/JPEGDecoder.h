#pragma once

#include "graphics/Map2D.h"
#include "utils/Reference.h"

#include <string>

// JPEG files through libjpeg: a ByteTexture of 1 (grey) or 3 (RGB) channels. Errors and
// corrupt-data warnings (a truncated file among them) throw ImFormatExcep; other colour
// spaces give "Unsupported JPEG colour space.".
class JPEGDecoder
{
public:
	static Reference<Map2D> decode(const std::string& path);
};
