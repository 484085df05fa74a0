#pragma once

#include "graphics/Map2D.h"
#include "utils/Reference.h"

#include <cstdint>
#include <string>
#include <vector>

// Reads a picture file into a texture map, choosing the reader by the file extension
// (ignoring case): png; jpg, jpeg; tif, tiff; bmp; tga; exr; float (raw float RGB).
// 8-bit formats give a ByteTexture, EXR and raw float a float Image. Every failure,
// including a truncated or corrupt file, throws ImFormatExcep.
class ImFormatDecoder
{
public:
	static Reference<Map2D> decodeImage(const std::string& path);

	// Helpers for the readers.

	// The whole file. Throws "Failed to open file '" + path + "' for reading." or a read error.
	static std::vector<unsigned char> readEntireFile(const std::string& path);

	// Checks header dimensions before anything is allocated: non-zero, at most 2^28 pixels, and
	// for compressed data not more pixels than the file could plausibly encode.
	static void checkDimensions(uint64_t width, uint64_t height, uint64_t file_size, const std::string& path);

	// Little-endian reads; the caller has checked that the bytes exist.
	static uint16_t readU16LE(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
	static uint32_t readU32LE(const unsigned char* p)
	{
		return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
	}
};
