#include "graphics/TGADecoder.h"

#include "graphics/Bitmap.h"
#include "graphics/ByteTexture.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"

#include <cstdint>
#include <cstring>
#include <vector>

Reference<Map2D> TGADecoder::decode(const std::string& path)
{
	const std::vector<unsigned char> file = ImFormatDecoder::readEntireFile(path);
	const size_t size = file.size();
	const unsigned char* d = file.data();
	const auto truncated = [&]() { return ImFormatExcep("File '" + path + "' is truncated."); };
	if(size < 18)
		throw truncated();

	const unsigned int id_length = d[0];
	const unsigned int colour_map_type = d[1];
	const unsigned int image_type = d[2];
	const uint32_t w = ImFormatDecoder::readU16LE(d + 12);
	const uint32_t h = ImFormatDecoder::readU16LE(d + 14);
	const unsigned int depth = d[16];
	const unsigned int descriptor = d[17];

	const bool grey = image_type == 3 || image_type == 11;
	const bool rle = image_type == 10 || image_type == 11;
	if(colour_map_type != 0 || !(image_type == 2 || image_type == 3 || image_type == 10 || image_type == 11))
		throw ImFormatExcep("Unsupported TGA format in '" + path + "'.");
	if(grey ? depth != 8 : (depth != 24 && depth != 32))
		throw ImFormatExcep("Unsupported TGA format in '" + path + "'.");
	if(w == 0 || h == 0)
		throw ImFormatExcep("Invalid image dimensions in TGA file '" + path + "'.");

	const size_t in_bpp = depth / 8;
	const size_t out_bpp = grey ? 1 : 3;
	const size_t num_pixels = (size_t)w * h;
	const size_t data_start = 18 + id_length;
	if(data_start > size)
		throw truncated();
	const size_t avail = size - data_start;
	// Raw data holds every pixel; an RLE packet of 1 + in_bpp bytes holds at most 128.
	if(rle ? num_pixels > avail * 128 : num_pixels * in_bpp > avail)
		throw truncated();
	ImFormatDecoder::checkDimensions(w, h, size, path);

	// Decode in file order, then place the rows.
	std::vector<unsigned char> pixels(num_pixels * in_bpp);
	if(!rle)
		std::memcpy(pixels.data(), d + data_start, pixels.size());
	else
	{
		size_t pos = data_start, n = 0;
		while(n < num_pixels)
		{
			if(pos >= size)
				throw truncated();
			const unsigned int header = d[pos++];
			const size_t count = (header & 0x7F) + 1;
			if(count > num_pixels - n)
				throw ImFormatExcep("Invalid RLE data in TGA file '" + path + "'.");
			if(header & 0x80)
			{
				if(in_bpp > size - pos)
					throw truncated();
				for(size_t i = 0; i < count; ++i)
					std::memcpy(&pixels[(n + i) * in_bpp], d + pos, in_bpp);
				pos += in_bpp;
			}
			else
			{
				if(count * in_bpp > size - pos)
					throw truncated();
				std::memcpy(&pixels[n * in_bpp], d + pos, count * in_bpp);
				pos += count * in_bpp;
			}
			n += count;
		}
	}

	const bool top_origin = (descriptor & 0x20) != 0;
	const bool right_to_left = (descriptor & 0x10) != 0;
	Bitmap bitmap(w, h, (unsigned int)out_bpp, nullptr);
	for(uint32_t fy = 0; fy < h; ++fy)
	{
		const uint32_t y = top_origin ? fy : h - 1 - fy;
		for(uint32_t fx = 0; fx < w; ++fx)
		{
			const uint32_t x = right_to_left ? w - 1 - fx : fx;
			const unsigned char* p = &pixels[((size_t)fy * w + fx) * in_bpp]; // B, G, R[, A] or grey
			unsigned char* out = bitmap.getPixel(x, y);
			if(grey)
				out[0] = p[0];
			else
			{
				out[0] = p[2];
				out[1] = p[1];
				out[2] = p[0];
			}
		}
	}
	return Reference<Map2D>(new ByteTexture(bitmap));
}
