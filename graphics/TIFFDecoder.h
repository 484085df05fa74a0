#pragma once

#include "graphics/Map2D.h"
#include "utils/Reference.h"

#include <string>

// TIFF files through libtiff, strips or tiles, read row by row so that memory follows the data
// decoded. Grey (1 channel) and RGB, palette and CMYK (3 channels) with 1 to 16 or 32 bits per
// sample, unsigned or signed (offset by half the range), give a ByteTexture; 32-bit floating-point
// samples give a float Image. Alpha is dropped and the colour is straight (associated alpha is
// divided out, at the samples' full precision). The orientation tag is applied fully, so row 0 is the top of the
// picture. Other photometric interpretations (YCbCr, CIE Lab, LogLuv) go through libtiff's RGBA conversion. libtiff's
// warnings, and errors it recovers from, do not refuse a file; a failed read throws ImFormatExcep with libtiff's
// message about it.
class TIFFDecoder
{
public:
	static Reference<Map2D> decode(const std::string& path);
};
