#pragma once

#include "graphics/ImFormatExcep.h"
#include "graphics/Map2D.h"
#include "utils/Reference.h"

#include <cstdint>
#include <string>
#include <vector>

// Reads a picture file into a texture map, choosing the reader by the file extension
// (ignoring case): png; jpg, jpeg; tif, tiff; bmp; tga; exr; float (raw float RGB).
// 8-bit formats give a ByteTexture, EXR, raw float and floating-point TIFF a float Image. Every
// failure, including a truncated or corrupt file and running out of memory, throws ImFormatExcep
// naming the file. Readers allocate as the data decodes, never from a header's claim alone.
class ImFormatDecoder
{
public:
	static Reference<Map2D> decodeImage(const std::string& path);

	// Helpers for the readers.

	// The whole file, read only when it begins with signature (when not empty; otherwise "File '" + path +
	// "' is not a " + format + " file.") and is at most max_size bytes. Throws "Failed to open file '" + path +
	// "' for reading." or a read error.
	static std::vector<unsigned char> readEntireFile(const std::string& path, const std::string& signature,
	                                                 const char* format, uint64_t max_size = MAX_FILE_SIZE);

	// The largest picture file read whole: 1 GiB (a raw float file may hold 2^28 pixels, 3 GiB).
	static constexpr uint64_t MAX_FILE_SIZE = (uint64_t)1 << 30;

	// Checks header dimensions before anything is allocated: non-zero and at most 2^28 pixels.
	static void checkDimensions(uint64_t width, uint64_t height, const std::string& path);

	// The exception for an allocation that failed while reading the file.
	static ImFormatExcep outOfMemory(const std::string& path);

	// Little-endian reads; the caller has checked that the bytes exist.
	static uint16_t readU16LE(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
	static uint32_t readU32LE(const unsigned char* p)
	{
		return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
	}
};
