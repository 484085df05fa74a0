#pragma once

#include "graphics/Map2D.h"
#include "utils/Reference.h"

#include <string>

// TIFF files through libtiff, read as RGBA with the top-left origin into a 3-channel ByteTexture
// (alpha dropped). libtiff's error messages go into the ImFormatExcep thrown on failure.
class TIFFDecoder
{
public:
	static Reference<Map2D> decode(const std::string& path);
};
