#include "graphics/BMPDecoder.h"

#include "graphics/Bitmap.h"
#include "graphics/ByteTexture.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"

#include <cstdint>
#include <vector>

Reference<Map2D> BMPDecoder::decode(const std::string& path)
{
	const std::vector<unsigned char> file = ImFormatDecoder::readEntireFile(path);
	const size_t size = file.size();
	const unsigned char* d = file.data();
	const auto truncated = [&]() { return ImFormatExcep("File '" + path + "' is truncated."); };

	if(size < 2 || d[0] != 'B' || d[1] != 'M')
		throw ImFormatExcep("File '" + path + "' is not a BMP file.");
	if(size < 14 + 40)
		throw truncated();
	const uint32_t pixel_offset = ImFormatDecoder::readU32LE(d + 10);
	const uint32_t dib_size = ImFormatDecoder::readU32LE(d + 14);
	if(dib_size < 40)
		throw ImFormatExcep("Unsupported BMP format.");
	const int32_t width = (int32_t)ImFormatDecoder::readU32LE(d + 18);
	const int32_t height_field = (int32_t)ImFormatDecoder::readU32LE(d + 22);
	const uint16_t planes = ImFormatDecoder::readU16LE(d + 26);
	const uint16_t bpp = ImFormatDecoder::readU16LE(d + 28);
	const uint32_t compression = ImFormatDecoder::readU32LE(d + 30);
	const uint32_t colours_used = ImFormatDecoder::readU32LE(d + 46);

	if(planes != 1 || compression != 0 || (bpp != 8 && bpp != 24 && bpp != 32))
		throw ImFormatExcep("Unsupported BMP format.");
	if(width <= 0 || height_field == 0 || height_field == INT32_MIN)
		throw ImFormatExcep("Invalid image dimensions in BMP file '" + path + "'.");
	const bool top_down = height_field < 0;
	const uint32_t w = (uint32_t)width;
	const uint32_t h = (uint32_t)(top_down ? -height_field : height_field);

	// Uncompressed: every padded row must be in the file.
	const uint64_t row_bytes = (((uint64_t)w * bpp + 31) / 32) * 4;
	if((uint64_t)pixel_offset + row_bytes * h > size)
		throw truncated();
	ImFormatDecoder::checkDimensions(w, h, size, path);

	unsigned char palette[256][3] = {};
	uint32_t palette_size = 0;
	if(bpp == 8)
	{
		palette_size = colours_used == 0 ? 256 : colours_used;
		if(palette_size > 256)
			throw ImFormatExcep("Unsupported BMP format.");
		const uint64_t palette_start = 14 + (uint64_t)dib_size;
		if(palette_start + 4 * (uint64_t)palette_size > pixel_offset)
			throw truncated();
		for(uint32_t i = 0; i < palette_size; ++i)
		{
			const unsigned char* e = d + palette_start + 4 * i; // B, G, R, reserved
			palette[i][0] = e[2];
			palette[i][1] = e[1];
			palette[i][2] = e[0];
		}
	}

	Bitmap bitmap(w, h, 3, nullptr);
	for(uint32_t y = 0; y < h; ++y)
	{
		const unsigned char* row = d + pixel_offset + row_bytes * (top_down ? y : h - 1 - y);
		unsigned char* out = bitmap.getPixel(0, y);
		for(uint32_t x = 0; x < w; ++x, out += 3)
		{
			if(bpp == 8)
			{
				const unsigned char idx = row[x];
				if(idx >= palette_size)
					throw ImFormatExcep("Invalid palette index in BMP file '" + path + "'.");
				out[0] = palette[idx][0];
				out[1] = palette[idx][1];
				out[2] = palette[idx][2];
			}
			else
			{
				const unsigned char* p = row + (size_t)x * (bpp / 8); // B, G, R[, X]
				out[0] = p[2];
				out[1] = p[1];
				out[2] = p[0];
			}
		}
	}
	return Reference<Map2D>(new ByteTexture(bitmap));
}
