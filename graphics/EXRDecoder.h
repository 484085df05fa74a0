#pragma once

#include "graphics/Map2D.h"
#include "utils/Reference.h"

#include <string>

// OpenEXR files read as half RGBA into a float Image (alpha dropped), the data window's origin
// at pixel (0, 0). Read in bands of whole blocks into a picture that grows with the rows read.
// Multi-part and deep files are refused, and so is a file whose block table names a block that is
// not wholly inside it ("File '" + path + "' is truncated."), before any pixel is allocated. Every
// failure throws ImFormatExcep.
class EXRDecoder
{
public:
	static Reference<Map2D> decode(const std::string& path);
};
