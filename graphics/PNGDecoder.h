#pragma once

#include "graphics/Map2D.h"
#include "utils/Reference.h"

#include <map>
#include <string>

class Bitmap;

// PNG files through libpng. Reading: palette expanded to RGB, 16 bits stripped to 8,
// alpha and tRNS dropped unless asked for. Every failure throws ImFormatExcep.
class PNGDecoder
{
public:
	// A ByteTexture with 1 channel for grey pictures, else 3.
	static Reference<Map2D> decode(const std::string& path);
	// Into a bitmap of 3 bytes per pixel (grey and palette expanded, alpha dropped).
	static void decode(const std::string& path, Bitmap& bitmap_out);
	// Into a bitmap of 4 bytes per pixel, RGBA; pictures without alpha get 255. has_alpha_out, when
	// given, tells whether the file had an alpha channel or transparency.
	static void decodeRGBA(const std::string& path, Bitmap& bitmap_out, bool* has_alpha_out = nullptr);

	// Writes an 8-bit PNG: grey for 1 byte per pixel, RGB for 3, RGBA for 4, with one text
	// entry per metadata entry in key order (tEXt for plain ASCII values, else UTF-8 iTXt).
	static void write(const Bitmap& bitmap, const std::map<std::string, std::string>& metadata,
	                  const std::string& path);

	// Every tEXt, zTXt and iTXt entry, as UTF-8.
	static std::map<std::string, std::string> getMetaData(const std::string& path);
};
