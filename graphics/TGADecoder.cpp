/*
 * Turns a TGA file held wholly in memory into a texture. The header is validated first, then the
 * sizes it implies are checked against the bytes present, and only then is pixel storage
 * allocated. Raw or run-length data is expanded into one buffer in file order and file format. A
 * last pass converts each pixel and puts it in its upright place, so orientation and colour format
 * stay independent of the compression.
 */
#include "graphics/TGADecoder.h"

#include "graphics/Bitmap.h"
#include "graphics/ByteTexture.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

// A true-colour value of 15, 16 (X R5 G5 B5, little-endian), 24 (B, G, R) or 32 (B, G, R, A) bits as R, G, B.
inline void toRGB(const unsigned char* p, unsigned int bits, unsigned char* out)
{
	// 15 and 16 bits share one layout; the top bit is ignored.
	if(bits <= 16)
	{
		const unsigned int v = (unsigned int)p[0] | ((unsigned int)p[1] << 8);
		// Five bits are scaled to eight with rounding: 31 gives 255, 16 gives (4080 + 15) / 31 =
		// 132.
		const unsigned int c[3] = {(v >> 10) & 31, (v >> 5) & 31, v & 31};
		for(int k = 0; k < 3; ++k)
			out[k] = (unsigned char)((c[k] * 255 + 15) / 31);
		return;
	}
	out[0] = p[2];
	out[1] = p[1];
	out[2] = p[0];
}

} // namespace

Reference<Map2D> TGADecoder::decode(const std::string& path)
{
	const std::vector<unsigned char> file = ImFormatDecoder::readEntireFile(path, "", "TGA");
	const size_t size = file.size();
	const unsigned char* d = file.data();
	const auto truncated = [&]() { return ImFormatExcep("File '" + path + "' is truncated."); };
	const auto unsupported = [&]() { return ImFormatExcep("Unsupported TGA format in '" + path + "'."); };
	if(size < 18)
		throw truncated();

	const unsigned int id_length = d[0];
	const unsigned int colour_map_type = d[1];
	const unsigned int image_type = d[2];
	const unsigned int map_first = ImFormatDecoder::readU16LE(d + 3);
	const unsigned int map_length = ImFormatDecoder::readU16LE(d + 5);
	const unsigned int map_bits = d[7];
	const uint32_t w = ImFormatDecoder::readU16LE(d + 12);
	const uint32_t h = ImFormatDecoder::readU16LE(d + 14);
	const unsigned int depth = d[16];
	const unsigned int descriptor = d[17];

	const bool mapped = image_type == 1 || image_type == 9;
	const bool grey = image_type == 3 || image_type == 11;
	// Enough as a test because the check below admits only 9, 10 and 11 from this range.
	const bool rle = image_type >= 9;
	const bool colour_depth = depth == 15 || depth == 16 || depth == 24 || depth == 32;
	if(colour_map_type > 1 || (image_type != 1 && image_type != 2 && image_type != 3 && image_type != 9 &&
	                           image_type != 10 && image_type != 11))
		throw unsupported();
	// Grey pixels are 8 bits, or 16 with 8 bits of alpha after the grey value.
	if(mapped ? (colour_map_type != 1 || depth != 8) : grey ? (depth != 8 && depth != 16) : !colour_depth)
		throw unsupported();
	// Checked even for pictures that don't use the map, because its entry size decides where the
	// pixel data starts.
	if(colour_map_type == 1 && !(map_bits == 15 || map_bits == 16 || map_bits == 24 || map_bits == 32))
		throw unsupported();
	if(w == 0 || h == 0)
		throw ImFormatExcep("Invalid image dimensions in TGA file '" + path + "'.");

	// Rounds up to whole bytes, so 15 bits take 2.
	const size_t in_bpp = (depth + 7) / 8;
	const size_t out_bpp = grey ? 1 : 3;
	const size_t num_pixels = (size_t)w * h;
	const size_t map_start = 18 + id_length;
	const size_t map_bytes = colour_map_type == 1 ? (size_t)map_length * ((map_bits + 7) / 8) : 0;
	const size_t data_start = map_start + map_bytes;
	// Must come before the subtraction below, which would wrap around if the map ran past the end.
	if(data_start > size)
		throw truncated();
	// Bounds the allocation by the real data: 1000 bytes left can claim at most 128000 run-length
	// pixels.
	const size_t avail = size - data_start;
	// Raw data holds every pixel; an RLE packet of 1 + in_bpp bytes holds at most 128.
	if(rle ? num_pixels > avail * 128 : num_pixels * in_bpp > avail)
		throw truncated();
	ImFormatDecoder::checkDimensions(w, h, path);

	// The colour map as R, G, B; entries are addressed from map_first.
	std::vector<unsigned char> colour_map;
	// Converting the map once makes each later lookup a 3-byte copy.
	if(mapped)
	{
		colour_map.resize((size_t)map_length * 3);
		for(unsigned int i = 0; i < map_length; ++i)
			toRGB(d + map_start + (size_t)i * ((map_bits + 7) / 8), map_bits, &colour_map[(size_t)i * 3]);
	}

	// Decode in file order, then place the rows.
	std::vector<unsigned char> pixels(num_pixels * in_bpp);
	if(!rle)
		std::memcpy(pixels.data(), d + data_start, pixels.size());
	else
	{
		// pos counts file bytes, n counts pixels written.
		size_t pos = data_start, n = 0;
		while(n < num_pixels)
		{
			if(pos >= size)
				throw truncated();
			const unsigned int header = d[pos++];
			// The low 7 bits store the count less one, so 0x83 repeats one pixel 4 times and 0x03
			// introduces 4 literal pixels.
			const size_t count = (header & 0x7F) + 1;
			// Keeps the writes below inside pixels. A packet may still cross a row end, since the
			// buffer is continuous.
			if(count > num_pixels - n)
				throw ImFormatExcep("Invalid RLE data in TGA file '" + path + "'.");
			if(header & 0x80)
			{
				// pos never exceeds size, so the subtraction cannot wrap.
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
	// Each row in file order goes to its place; the pixel kind is chosen once per row.
	const auto placeRow = [&](uint32_t fy, auto&& convert)
	{
		// Without the top-origin bit the file starts at the bottom row: with h = 4, file row 0
		// goes to y = 3.
		const uint32_t y = top_origin ? fy : h - 1 - fy;
		const unsigned char* p = &pixels[(size_t)fy * w * in_bpp];
		for(uint32_t fx = 0; fx < w; ++fx, p += in_bpp)
			convert(p, bitmap.getPixel(right_to_left ? w - 1 - fx : fx, y));
	};
	for(uint32_t fy = 0; fy < h; ++fy)
	{
		// For 16-bit grey the alpha byte is skipped by the in_bpp step in placeRow.
		if(grey)
			placeRow(fy, [](const unsigned char* p, unsigned char* out) { out[0] = p[0]; });
		else if(mapped)
			placeRow(fy,
			         [&](const unsigned char* p, unsigned char* out)
			         {
				         // The lower bound is tested first because the unsigned difference would
				         // wrap. With map_first 8, index 10 reads entry 2.
				         if(p[0] < map_first || p[0] - map_first >= map_length)
					         throw ImFormatExcep("Invalid colour map index in TGA file '" + path + "'.");
				         std::memcpy(out, &colour_map[(size_t)(p[0] - map_first) * 3], 3);
			         });
		else if(depth <= 16)
			placeRow(fy, [](const unsigned char* p, unsigned char* out) { toRGB(p, 16, out); });
		else
			placeRow(fy,
			         [](const unsigned char* p, unsigned char* out)
			         {
				         // File order is B, G, R; a fourth byte, if present, is alpha and is not
				         // copied.
				         out[0] = p[2];
				         out[1] = p[1];
				         out[2] = p[0];
			         });
	}
	return Reference<Map2D>(new ByteTexture(bitmap));
}
