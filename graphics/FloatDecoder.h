#pragma once

#include "graphics/Map2D.h"
#include "utils/Reference.h"

#include <string>

// Raw float pictures (extension "float"): little-endian float32 R, G, B triples of a square
// picture with no header; the side is sqrt(bytes / 12), which must be a whole number, else
// "Invalid raw float file size.". Gives a float Image.
class FloatDecoder
{
public:
	static Reference<Map2D> decode(const std::string& path);
};
