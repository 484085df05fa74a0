#pragma once

#include "graphics/Map2D.h"
#include "utils/Reference.h"

#include <string>

// OpenEXR files read as half RGBA into a float Image (alpha dropped), the data window's origin
// at pixel (0, 0). Multi-part and deep files are refused. Every failure throws ImFormatExcep.
class EXRDecoder
{
public:
	static Reference<Map2D> decode(const std::string& path);
};
