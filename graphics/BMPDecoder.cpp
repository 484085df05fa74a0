#include "graphics/BMPDecoder.h"

#include "graphics/Bitmap.h"
#include "graphics/ByteTexture.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"

#include <bit>
#include <cstdint>
#include <vector>

namespace
{

const uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

// One colour channel of a BITFIELDS mask, scaled to 8 bits.
struct MaskChannel
{
	uint32_t mask = 0;
	unsigned int shift = 0;
	uint64_t max = 0;

	explicit MaskChannel(uint32_t m)
	    : mask(m)
	{
		if(m != 0)
		{
			shift = (unsigned int)std::countr_zero(m);
			max = (uint64_t)(m >> shift);
		}
	}
	bool contiguous() const { return mask == 0 || ((max + 1) & max) == 0; }
	unsigned char get(uint32_t p) const
	{
		return max == 0 ? 0 : (unsigned char)((((p & mask) >> shift) * 255 + max / 2) / max);
	}
};

} // namespace

Reference<Map2D> BMPDecoder::decode(const std::string& path)
{
	const std::vector<unsigned char> file = ImFormatDecoder::readEntireFile(path, "BM", "BMP");
	const size_t size = file.size();
	const unsigned char* d = file.data();
	const auto truncated = [&]() { return ImFormatExcep("File '" + path + "' is truncated."); };
	const auto unsupported = [&](const std::string& what)
	{ return ImFormatExcep("Unsupported BMP format in '" + path + "': " + what + "."); };

	if(size < 14 + 12)
		throw truncated();
	const uint32_t pixel_offset = ImFormatDecoder::readU32LE(d + 10);
	const uint32_t dib_size = ImFormatDecoder::readU32LE(d + 14);
	const bool core = dib_size == 12; // the OS/2 header: 16-bit sizes, 3-byte palette entries
	// The Windows headers: version 1 (40 bytes), 2 (52), 3 (56), 4 (108) and 5 (124).
	if(!core && dib_size != 40 && dib_size != 52 && dib_size != 56 && dib_size != 108 && dib_size != 124)
		throw unsupported("header of " + std::to_string(dib_size) + " bytes");
	if(!core && size < 14 + 40)
		throw truncated();
	int64_t width, height_field;
	uint16_t planes, bpp;
	uint32_t compression = BI_RGB, colours_used = 0;
	if(core)
	{
		width = ImFormatDecoder::readU16LE(d + 18);
		height_field = ImFormatDecoder::readU16LE(d + 20);
		planes = ImFormatDecoder::readU16LE(d + 22);
		bpp = ImFormatDecoder::readU16LE(d + 24);
	}
	else
	{
		width = (int32_t)ImFormatDecoder::readU32LE(d + 18);
		height_field = (int32_t)ImFormatDecoder::readU32LE(d + 22);
		planes = ImFormatDecoder::readU16LE(d + 26);
		bpp = ImFormatDecoder::readU16LE(d + 28);
		compression = ImFormatDecoder::readU32LE(d + 30);
		colours_used = ImFormatDecoder::readU32LE(d + 46);
	}

	const bool rle = compression == BI_RLE8 || compression == BI_RLE4;
	const bool bitfields = compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
	const bool valid_depth =
	    (compression == BI_RGB && (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32)) ||
	    (compression == BI_RLE8 && bpp == 8) || (compression == BI_RLE4 && bpp == 4) ||
	    (bitfields && (bpp == 16 || bpp == 32));
	if(planes != 1 || !valid_depth || (core && (bpp == 16 || bpp == 32)))
		throw unsupported("compression " + std::to_string(compression) + " at " + std::to_string(bpp) +
		                  " bits per pixel");
	if(width <= 0 || height_field == 0 || height_field == INT32_MIN)
		throw ImFormatExcep("Invalid image dimensions in BMP file '" + path + "'.");
	const bool top_down = height_field < 0;
	const uint32_t w = (uint32_t)width;
	const uint32_t h = (uint32_t)(top_down ? -height_field : height_field);
	ImFormatDecoder::checkDimensions(w, h, path);
	if(pixel_offset > size)
		throw truncated();

	// Channel masks: in the header from version 2 on, else right after the 40-byte header.
	size_t palette_start = 14 + (size_t)dib_size;
	MaskChannel red(0), green(0), blue(0);
	if(bitfields)
	{
		const size_t masks_end = 14 + 40 + (compression == BI_ALPHABITFIELDS ? 16 : 12);
		if(masks_end > size)
			throw truncated();
		red = MaskChannel(ImFormatDecoder::readU32LE(d + 54));
		green = MaskChannel(ImFormatDecoder::readU32LE(d + 58));
		blue = MaskChannel(ImFormatDecoder::readU32LE(d + 62));
		if(!red.contiguous() || !green.contiguous() || !blue.contiguous())
			throw ImFormatExcep("Invalid channel masks in BMP file '" + path + "'.");
		if(dib_size == 40)
			palette_start = masks_end;
	}
	else if(bpp == 16)
		red = MaskChannel(0x7C00), green = MaskChannel(0x03E0), blue = MaskChannel(0x001F);
	else if(bpp == 32)
		red = MaskChannel(0xFF0000), green = MaskChannel(0xFF00), blue = MaskChannel(0xFF);

	unsigned char palette[256][3] = {};
	uint32_t palette_size = 0;
	if(bpp <= 8)
	{
		const size_t entry = core ? 3 : 4; // B, G, R[, reserved]
		palette_size = colours_used == 0 || core ? (1u << bpp) : colours_used;
		if(palette_size > 256)
			throw ImFormatExcep("Invalid palette size in BMP file '" + path + "'.");
		if(core && palette_start + entry * palette_size > pixel_offset) // OS/2 files may hold fewer entries
			palette_size = pixel_offset > palette_start ? (uint32_t)((pixel_offset - palette_start) / entry) : 0;
		if(palette_start + entry * (uint64_t)palette_size > pixel_offset)
			throw truncated();
		for(uint32_t i = 0; i < palette_size; ++i)
		{
			const unsigned char* e = d + palette_start + entry * i;
			palette[i][0] = e[2];
			palette[i][1] = e[1];
			palette[i][2] = e[0];
		}
	}
	const auto badIndex = [&]() { return ImFormatExcep("Invalid palette index in BMP file '" + path + "'."); };

	Bitmap bitmap;
	if(rle)
	{
		// Escapes (end of line, end of picture, delta) can leave most pixels undrawn: such pictures
		// are bounded by the file size, 1024 pixels per byte after the first 4M pixels.
		if((uint64_t)w * h > ((uint64_t)1 << 22) + (uint64_t)size * 1024)
			throw ImFormatExcep("Image dimensions in BMP file '" + path + "' do not match the file size.");
		if(palette_size == 0)
			throw badIndex();
		// Undrawn pixels take palette entry 0.
		std::vector<unsigned char> index((size_t)w * h, 0);
		const auto invalid = [&]() { return ImFormatExcep("Invalid RLE data in BMP file '" + path + "'."); };
		const bool four = compression == BI_RLE4;
		size_t pos = pixel_offset;
		uint64_t x = 0, y = 0; // y counts rows in file order: from the bottom, or from the top when top-down
		// Pixels past the end of their row are dropped (runs are clipped to the row); rows past the last
		// one are invalid.
		const auto put = [&](unsigned int v)
		{
			if(y >= h)
				throw invalid();
			if(x < w)
			{
				if(v >= palette_size)
					throw badIndex();
				index[(size_t)y * w + x] = (unsigned char)v;
			}
			++x;
		};
		for(bool done = false; !done;)
		{
			if(size - pos < 2)
				throw truncated();
			const unsigned int count = d[pos], value = d[pos + 1];
			pos += 2;
			if(count > 0)
			{
				for(unsigned int i = 0; i < count; ++i)
					put(four ? ((i & 1) ? (value & 15) : (value >> 4)) : value);
				continue;
			}
			switch(value)
			{
			case 0: // end of line
				x = 0;
				++y;
				break;
			case 1: // end of picture
				done = true;
				break;
			case 2: // delta
				if(size - pos < 2)
					throw truncated();
				x += d[pos];
				y += d[pos + 1];
				pos += 2;
				if(x > w || y > h)
					throw invalid();
				break;
			default: // a literal run, padded to 16 bits
			{
				const size_t bytes = four ? (value + 1) / 2 : value;
				if(size - pos < bytes + (bytes & 1))
					throw truncated();
				for(unsigned int i = 0; i < value; ++i)
					put(four ? ((i & 1) ? (d[pos + i / 2] & 15) : (d[pos + i / 2] >> 4)) : d[pos + i]);
				pos += bytes + (bytes & 1);
			}
			}
		}
		bitmap = Bitmap(w, h, 3, nullptr);
		for(uint32_t row = 0; row < h; ++row)
		{
			const unsigned char* in = &index[(size_t)row * w];
			unsigned char* out = bitmap.getPixel(0, top_down ? row : h - 1 - row);
			for(uint32_t i = 0; i < w; ++i, out += 3)
			{
				out[0] = palette[in[i]][0];
				out[1] = palette[in[i]][1];
				out[2] = palette[in[i]][2];
			}
		}
		return Reference<Map2D>(new ByteTexture(bitmap));
	}

	// Uncompressed: every padded row must be in the file, but the last one needs only its pixels (writers
	// often leave out its padding, and other readers accept that).
	const uint64_t row_bytes = (((uint64_t)w * bpp + 31) / 32) * 4;
	const uint64_t pixel_bytes = ((uint64_t)w * bpp + 7) / 8;
	if((uint64_t)pixel_offset + row_bytes * (h - 1) + pixel_bytes > size)
		throw truncated();
	bitmap = Bitmap(w, h, 3, nullptr);
	for(uint32_t y = 0; y < h; ++y)
	{
		const unsigned char* row = d + pixel_offset + row_bytes * (top_down ? y : h - 1 - y);
		unsigned char* out = bitmap.getPixel(0, y);
		if(bpp <= 8)
			for(uint32_t x = 0; x < w; ++x, out += 3)
			{
				// Indices are packed from the most significant bit.
				const unsigned int bit = x * bpp;
				const unsigned int idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
				if(idx >= palette_size)
					throw badIndex();
				out[0] = palette[idx][0];
				out[1] = palette[idx][1];
				out[2] = palette[idx][2];
			}
		else if(bpp == 24)
			for(uint32_t x = 0; x < w; ++x, out += 3, row += 3) // B, G, R
			{
				out[0] = row[2];
				out[1] = row[1];
				out[2] = row[0];
			}
		else
			for(uint32_t x = 0; x < w; ++x, out += 3)
			{
				const uint32_t p = bpp == 16 ? ImFormatDecoder::readU16LE(row + (size_t)x * 2)
				                             : ImFormatDecoder::readU32LE(row + (size_t)x * 4);
				out[0] = red.get(p);
				out[1] = green.get(p);
				out[2] = blue.get(p);
			}
	}
	return Reference<Map2D>(new ByteTexture(bitmap));
}
