#pragma once

#include "graphics/Map2D.h"
#include "utils/Reference.h"

#include <string>

// JPEG files through libjpeg: a ByteTexture of 1 (grey) or 3 (RGB) channels. CMYK and YCCK files
// are converted to RGB, Adobe files (which store inverted CMYK) inverted back. Errors, truncation
// and corrupt entropy data throw ImFormatExcep; harmless warnings (stray bytes before a marker, an
// unknown Adobe transform or JFIF version, a bad ICC profile) do not. Rows are stored as they
// decode, and the coefficient buffer of a progressive file is bounded by what the file can hold.
class JPEGDecoder
{
public:
	static Reference<Map2D> decode(const std::string& path);
};
