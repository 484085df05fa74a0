// Each BMP and TGA variant decodes to the same pixels as the 24-bit file of the same picture.

#include "graphics/ByteTexture.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"

#include "GraphicsTestUtils.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stdexcept>

using namespace graphics_test;

namespace
{

typedef std::array<unsigned char, 3> RGB;

// The odd width gives most row formats bytes to pad: at 8 bits a row is 11 bytes and takes 1 more,
// at 16 bits 22 bytes and 2 more, at 24 bits 33 bytes and 3 more. At 32 bits the row is 44 bytes
// and takes none.
const uint32_t W = 11, H = 6;

// Appends the low byte first whatever the byte order of the host. Bits above the sixteenth are
// dropped.
void put16(std::vector<unsigned char>& v, uint32_t x)
{
	v.push_back((unsigned char)(x & 0xFF));
	v.push_back((unsigned char)((x >> 8) & 0xFF));
}

void put32(std::vector<unsigned char>& v, uint32_t x)
{
	put16(v, x & 0xFFFF);
	put16(v, x >> 16);
}

// 5-bit channel values as 8-bit ones, rounded.
unsigned char from5(unsigned int v)
{
	// Adding 15, half of 31 rounded down, before the division rounds to the nearest value: 16
	// gives (4080 + 15) / 31 = 132, and 31 gives 255.
	return (unsigned char)((v * 255 + 15) / 31);
}
unsigned char from6(unsigned int v)
{
	return (unsigned char)((v * 255 + 31) / 63);
}

// Pictures of few colours (for palettes) and of 5-bit channels (for 15/16-bit pixels).
const RGB palette16[16] = {{0, 0, 0},     {255, 255, 255}, {200, 10, 20}, {10, 200, 30}, {30, 40, 210},  {250, 250, 0},
                           {0, 128, 128}, {128, 0, 128},   {90, 90, 90},  {17, 34, 51},  {240, 120, 60}, {60, 120, 240},
                           {1, 2, 3},     {254, 253, 252}, {100, 0, 0},   {0, 0, 100}};
// The (x * y) % 7 term varies the step between neighbours from row to row, so a flipped, shifted
// or skewed picture gives other indices. With 16 colours, (1, 1) gives 3 + 5 + 1 = 9. The result
// is below colours, which must not exceed the 16 palette entries.
unsigned int indexAt(uint32_t x, uint32_t y, unsigned int colours)
{
	return (x * 3 + y * 5 + (x * y) % 7) % colours;
}
RGB five(uint32_t x, uint32_t y, int ch) // the 5-bit values
{
	// At (1, 2) with ch 0 this is red 3 + 2 = 5, green 14 + 2 = 16, blue 2 + 9 = 11.
	return {(unsigned char)((x * 3 + y + ch) % 32), (unsigned char)((y * 7 + x * 2) % 32),
	        (unsigned char)((x * y + 9) % 32)};
}
RGB fiveAs8(uint32_t x, uint32_t y)
{
	// The expected 8-bit colour of a 5-bit pixel: {5, 16, 11} at (1, 2) becomes {41, 132, 90}.
	const RGB f = five(x, y, 0);
	return {from5(f[0]), from5(f[1]), from5(f[2])};
}

// A BMP file: 14-byte file header, DIB header (12 bytes for OS/2, 40 otherwise), masks, palette, pixels.
std::vector<unsigned char> bmpFile(int32_t height, uint16_t bpp, uint32_t compression,
                                   const std::vector<unsigned char>& masks, const std::vector<unsigned char>& palette,
                                   const std::vector<unsigned char>& pixels, bool os2 = false)
{
	const uint32_t dib = os2 ? 12 : 40;
	// Masks and palette lie between the headers and the pixels, so they push the pixels back: a
	// 16-colour palette of 4-byte entries gives 14 + 40 + 64 = 118.
	const uint32_t offset = 14 + dib + (uint32_t)masks.size() + (uint32_t)palette.size();
	std::vector<unsigned char> f = {'B', 'M'};
	put32(f, offset + (uint32_t)pixels.size());
	put32(f, 0);
	put32(f, offset);
	put32(f, dib);
	if(os2)
	{
		// This short header has no field for compression or the number of colours. The 16 entries
		// of the OS/2 8-bit case show only in the pixel offset, 14 + 12 + 48 = 74.
		put16(f, W);
		put16(f, (uint32_t)height);
		put16(f, 1);
		put16(f, bpp);
	}
	else
	{
		put32(f, W);
		// A negative height keeps its two's complement bits in the cast and marks the rows as
		// stored top row first: -6 is written as 0xFFFFFFFA.
		put32(f, (uint32_t)height);
		put16(f, 1);
		put16(f, bpp);
		put32(f, compression);
		put32(f, (uint32_t)pixels.size());
		put32(f, 2835);
		put32(f, 2835);
		// Counts 4 bytes per entry, so a palette written with this header must have the fourth
		// byte. Without a palette the count is 0.
		put32(f, (uint32_t)palette.size() / 4); // colours used
		put32(f, 0);
	}
	f.insert(f.end(), masks.begin(), masks.end());
	f.insert(f.end(), palette.begin(), palette.end());
	f.insert(f.end(), pixels.begin(), pixels.end());
	return f;
}

// Bottom-up rows of packed bits, each padded to 32 bits.
std::vector<unsigned char> packedRows(unsigned int bpp, const std::function<uint32_t(uint32_t, uint32_t)>& value)
{
	std::vector<unsigned char> out;
	for(uint32_t r = 0; r < H; ++r)
	{
		// The first row in the file is the bottom row of the picture, y = 5, and the last is y =
		// 0.
		const uint32_t y = H - 1 - r;
		std::vector<unsigned char> row;
		if(bpp < 8)
		{
			// Whole bytes for the row, rounded up: 11 pixels take 2 bytes at 1 bit and 6 bytes at
			// 4 bits. They start at zero because the pixels are ORed in.
			row.assign((W * bpp + 7) / 8, 0);
			// The leftmost pixel goes to the highest bits of its byte. At 4 bits, pixel 0 is
			// shifted by 4 and pixel 1 by 0; at 1 bit, pixel 9 falls in byte 1 with a shift of 6.
			// A value must fit in bpp bits or it would spoil its neighbours.
			for(uint32_t x = 0; x < W; ++x)
				row[x * bpp / 8] |= (unsigned char)(value(x, y) << (8 - bpp - (x * bpp) % 8));
		}
		else
			for(uint32_t x = 0; x < W; ++x)
				for(unsigned int b = 0; b < bpp / 8; ++b)
					row.push_back((unsigned char)(value(x, y) >> (8 * b)));
		while(row.size() % 4)
			row.push_back(0);
		out.insert(out.end(), row.begin(), row.end());
	}
	return out;
}

// Entries are stored blue, green, red, with a fourth zero byte except for OS/2. The count n may be
// at most 16, the size of palette16.
std::vector<unsigned char> bgrxPalette(unsigned int n, bool os2 = false)
{
	std::vector<unsigned char> p;
	for(unsigned int i = 0; i < n; ++i)
	{
		p.insert(p.end(), {palette16[i][2], palette16[i][1], palette16[i][0]});
		if(!os2)
			p.push_back(0);
	}
	return p;
}

// The 24-bit twin of a picture.
std::vector<unsigned char> bmp24(const std::function<RGB(uint32_t, uint32_t)>& colour)
{
	// Goes through the same header and row code as the variants, so a case differs from its twin
	// only in the pixel format, palette, masks or row order under test.
	return bmpFile(H, 24, 0, {}, {},
	               packedRows(24,
	                          [&](uint32_t x, uint32_t y)
	                          {
		                          const RGB c = colour(x, y);
		                          return (uint32_t)c[2] | ((uint32_t)c[1] << 8) | ((uint32_t)c[0] << 16);
	                          }));
}

// RLE runs of each row: a run of the first two pixels, the rest as one literal (RLE8) or as
// runs of pairs (RLE4), each row ended by an end-of-line escape, the picture by end-of-picture.
// With overrun, each row ends in a run of 5 more pixels past its end, which readers clip.
std::vector<unsigned char> rleRows(bool four, unsigned int colours, bool top_down = false, bool overrun = false)
{
	std::vector<unsigned char> out;
	for(uint32_t r = 0; r < H; ++r)
	{
		// The stream follows the row order of the file, so it must agree with the sign of the
		// height passed to bmpFile.
		const uint32_t y = top_down ? r : H - 1 - r;
		const auto idx = [&](uint32_t x) { return (unsigned char)indexAt(x, y, colours); };
		if(!four)
		{
			// A literal of the whole row (padded to 16 bits).
			out.insert(out.end(), {0, (unsigned char)W});
			// After the escape byte 0, a count of 3 or more announces that many literal indices;
			// 0, 1 and 2 are other escapes. With 11 indices the literal is odd and takes one
			// padding byte, which is not a pixel.
			for(uint32_t x = 0; x < W; ++x)
				out.push_back(idx(x));
			if(W % 2)
				out.push_back(0);
		}
		else
			// Encoded runs of two pixels (alternating nibbles) and a last single one.
			for(uint32_t x = 0; x < W; x += 2)
			{
				// An 11-pixel row gives five runs of two and a last run of one.
				const unsigned char n = (unsigned char)std::min<uint32_t>(2, W - x);
				// The high nibble is the first pixel of the pair and the low one the second. In
				// the last run of one the low nibble is an unused 0.
				out.insert(out.end(), {n, (unsigned char)((idx(x) << 4) | (x + 1 < W ? idx(x + 1) : 0))});
			}
		if(overrun)
			out.insert(out.end(), {5, 0x11});
		// Written after the overrun too, so the next row starts at its left edge however many
		// pixels the runs asked for.
		out.insert(out.end(), {0, 0});
	}
	// Follows the end-of-line escape of the last row and closes the stream.
	out.insert(out.end(), {0, 1});
	return out;
}

std::vector<unsigned char> texels(const std::string& path)
{
	// Returns a copy of the raw bytes of the decoded picture. Comparing two results covers the
	// texels and their number, not the width and height as such.
	Reference<Map2D> m;
	try
	{
		m = ImFormatDecoder::decodeImage(path);
	}
	catch(const ImFormatExcep& e)
	{
		// Rethrown as a standard exception so that ASSERT_NO_THROW can print the decoder's message
		// when a file is refused.
		throw std::runtime_error(e.what());
	}
	// The cast is to a reference, so a map that is not a ByteTexture throws std::bad_cast and
	// fails the calling test instead of giving a null pointer.
	const Bitmap& b = dynamic_cast<const ByteTexture&>(*m).getBitmap();
	return std::vector<unsigned char>(b.getData(), b.getData() + b.getByteSize());
}

// A TGA file: header, ID "id", colour map, pixels in bottom-up rows.
std::vector<unsigned char> tgaFile(unsigned int type, unsigned int depth, unsigned int map_bits,
                                   const std::vector<unsigned char>& map, unsigned int map_first,
                                   const std::vector<unsigned char>& pixels)
{
	// A map entry takes whole bytes: 15 bits round up to 2, so the 32 bytes of a 15-bit map count
	// as 16 entries. Without a map the count is 0.
	const unsigned int entries = map_bits ? (unsigned int)(map.size() / ((map_bits + 7) / 8)) : 0;
	// The leading 2 is the length of the ID field and must match the two characters written after
	// the header. A reader that does not skip them sees map and pixels shifted by two bytes.
	std::vector<unsigned char> f = {2, (unsigned char)(map_bits ? 1 : 0), (unsigned char)type};
	put16(f, map_first);
	put16(f, entries);
	f.push_back((unsigned char)map_bits);
	put16(f, 0);
	put16(f, 0);
	put16(f, W);
	put16(f, H);
	f.push_back((unsigned char)depth);
	// A zero descriptor means no alpha bits and the origin at the bottom left, which is why the
	// pixels must come in bottom-up rows.
	f.push_back(0);
	f.insert(f.end(), {'i', 'd'});
	f.insert(f.end(), map.begin(), map.end());
	f.insert(f.end(), pixels.begin(), pixels.end());
	return f;
}

// Bottom-up pixels of bytes_pp little-endian bytes each.
std::vector<unsigned char> tgaPixels(unsigned int bytes_pp, const std::function<uint32_t(uint32_t, uint32_t)>& value)
{
	// Unlike the BMP rows, these are not padded: the 11 pixels of one row are followed directly by
	// the next row.
	std::vector<unsigned char> out;
	for(uint32_t r = 0; r < H; ++r)
		for(uint32_t x = 0; x < W; ++x)
			for(unsigned int b = 0; b < bytes_pp; ++b)
				out.push_back((unsigned char)(value(x, H - 1 - r) >> (8 * b)));
	return out;
}

// Red ends up in the third byte, so writing the value low byte first gives the blue, green, red
// order of both formats.
uint32_t bgr(const RGB& c)
{
	return (uint32_t)c[2] | ((uint32_t)c[1] << 8) | ((uint32_t)c[0] << 16);
}

// Puts red in bits 10 to 14, green in 5 to 9 and blue in 0 to 4, leaving the top bit clear: {5,
// 16, 11} gives 0x160B. The components must already be below 32.
uint32_t x555(const RGB& f)
{
	return ((uint32_t)f[0] << 10) | ((uint32_t)f[1] << 5) | f[2];
}

} // namespace

TEST(BMPDecoder, VariantsMatchTheir24BitTwin)
{
	ScratchDir dir;
	// The inner function holds its own copy of n, so it stays valid when it is stored in a Case.
	const auto pal = [](unsigned int n) { return [n](uint32_t x, uint32_t y) { return palette16[indexAt(x, y, n)]; }; };
	const auto masks = [](std::initializer_list<uint32_t> m)
	{
		std::vector<unsigned char> v;
		for(uint32_t x : m)
			put32(v, x);
		return v;
	};
	struct Case
	{
		const char* name;
		std::vector<unsigned char> file;
		std::function<RGB(uint32_t, uint32_t)> colour;
		// Must equal the bytes packedRows adds to one row, or the shortened files below would lose
		// pixels or keep padding. It stays 0 for the RLE and 32-bit cases.
		size_t padding = 0; // of the last row, which may be left out
	};
	const std::vector<Case> cases = {
	    {"1 bit",
	     bmpFile(H, 1, 0, {}, bgrxPalette(2), packedRows(1, [](uint32_t x, uint32_t y) { return indexAt(x, y, 2); })),
	     pal(2), 2},
	    {"4 bits",
	     bmpFile(H, 4, 0, {}, bgrxPalette(16), packedRows(4, [](uint32_t x, uint32_t y) { return indexAt(x, y, 16); })),
	     pal(16), 2},
	    {"8 bits",
	     bmpFile(H, 8, 0, {}, bgrxPalette(16), packedRows(8, [](uint32_t x, uint32_t y) { return indexAt(x, y, 16); })),
	     pal(16), 1},
	    {"RLE8", bmpFile(H, 8, 1, {}, bgrxPalette(16), rleRows(false, 16)), pal(16)},
	    {"RLE4", bmpFile(H, 4, 2, {}, bgrxPalette(16), rleRows(true, 16)), pal(16)},
	    {"RLE8 top-down", bmpFile(-(int32_t)H, 8, 1, {}, bgrxPalette(16), rleRows(false, 16, true)), pal(16)},
	    {"RLE4 top-down", bmpFile(-(int32_t)H, 4, 2, {}, bgrxPalette(16), rleRows(true, 16, true)), pal(16)},
	    {"RLE8 runs past the row end", bmpFile(H, 8, 1, {}, bgrxPalette(16), rleRows(false, 16, false, true)), pal(16)},
	    {"RLE4 runs past the row end", bmpFile(H, 4, 2, {}, bgrxPalette(16), rleRows(true, 16, false, true)), pal(16)},
	    {"16 bits 5-5-5",
	     bmpFile(H, 16, 0, {}, {}, packedRows(16, [](uint32_t x, uint32_t y) { return x555(five(x, y, 0)); })), fiveAs8,
	     2},
	    {"16 bits BITFIELDS 5-6-5",
	     bmpFile(H, 16, 3, masks({0xF800, 0x07E0, 0x001F}), {},
	             packedRows(16,
	                        [](uint32_t x, uint32_t y)
	                        {
		                        const RGB f = five(x, y, 0);
		                        // Doubling the 5-bit green gives an even 6-bit value, at most 62,
		                        // that fits the 0x07E0 mask.
		                        return ((uint32_t)f[0] << 11) | ((uint32_t)f[1] * 2 << 5) | f[2];
	                        })),
	     [](uint32_t x, uint32_t y)
	     {
		     const RGB f = five(x, y, 0);
		     // Green must be scaled from 6 bits here: 16 doubled is 32 and gives 130, where
		     // from5(16) would give 132.
		     return RGB{from5(f[0]), from6(f[1] * 2), from5(f[2])};
	     },
	     2},
	    {"32 bits BITFIELDS R-G-B from the low byte",
	     bmpFile(H, 32, 3, masks({0x000000FF, 0x0000FF00, 0x00FF0000}), {},
	             packedRows(32,
	                        [&](uint32_t x, uint32_t y)
	                        {
		                        const RGB c = pal(16)(x, y);
		                        // The 0xAB in the top byte lies outside the three masks and must
		                        // not change the decoded colour.
		                        return (uint32_t)c[0] | ((uint32_t)c[1] << 8) | ((uint32_t)c[2] << 16) | 0xAB000000u;
	                        })),
	     pal(16)},
	    {"OS/2 24 bits",
	     bmpFile(H, 24, 0, {}, {}, packedRows(24, [&](uint32_t x, uint32_t y) { return bgr(pal(16)(x, y)); }), true),
	     pal(16), 3},
	    {"OS/2 8 bits",
	     bmpFile(H, 8, 0, {}, bgrxPalette(16, true),
	             packedRows(8, [](uint32_t x, uint32_t y) { return indexAt(x, y, 16); }), true),
	     pal(16), 1},
	};
	for(const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		writeBytes(dir.path("twin.bmp"), bmp24(c.colour));
		writeBytes(dir.path("variant.bmp"), c.file);
		// A pixel mismatch is recorded and the loop goes on, while an exception from the decoder
		// ends the test.
		ASSERT_NO_THROW(EXPECT_EQ(texels(dir.path("variant.bmp")), texels(dir.path("twin.bmp"))));
		// Without the last row's padding the file decodes the same, as other readers decode it.
		if(c.padding > 0)
		{
			// Only the bytes at the end go; the file size in the header still counts them.
			writeBytes(dir.path("unpadded.bmp"),
			           std::vector<unsigned char>(c.file.begin(), c.file.end() - (long)c.padding));
			ASSERT_NO_THROW(EXPECT_EQ(texels(dir.path("unpadded.bmp")), texels(dir.path("twin.bmp"))));
		}
		// Cut anywhere in the pixels, the file is refused with its name.
		for(size_t cut : {c.file.size() / 2, c.file.size() - c.padding - 1})
		{
			// The 8-bit file has 118 + 72 = 190 bytes. The first cut keeps 95, which ends inside
			// the palette, and the second keeps 188, which drops the padding byte and the last
			// pixel.
			writeBytes(dir.path("cut.bmp"), std::vector<unsigned char>(c.file.begin(), c.file.begin() + (long)cut));
			try
			{
				ImFormatDecoder::decodeImage(dir.path("cut.bmp"));
				ADD_FAILURE() << "cut at " << cut;
			}
			catch(const ImFormatExcep& e)
			{
				EXPECT_NE(e.what().find(dir.path("cut.bmp")), std::string::npos) << e.what();
			}
		}
	}
}

TEST(TGADecoder, VariantsMatchTheir24BitTwin)
{
	ScratchDir dir;
	const auto pal = [](uint32_t x, uint32_t y) { return palette16[indexAt(x, y, 16)]; };
	// Stored indices run from 3 to 18, so a decoder that forgets to subtract the first map index
	// picks wrong colours or leaves the map.
	const auto index = [](uint32_t x, uint32_t y) { return indexAt(x, y, 16) + 3; }; // the map starts at entry 3
	const auto colourMap = [](unsigned int bits)
	{
		std::vector<unsigned char> m;
		for(const RGB& c : palette16)
		{
			// Only the 32-bit entries get a fourth byte, and the expected colours are the same
			// with or without it.
			if(bits == 24 || bits == 32)
			{
				m.insert(m.end(), {c[2], c[1], c[0]});
				if(bits == 32)
					m.push_back(0x40);
			}
			else // nearest 5-bit values: the 16-colour palette survives only as 5-bit colours
				put16(m, x555({(unsigned char)(c[0] >> 3), (unsigned char)(c[1] >> 3), (unsigned char)(c[2] >> 3)}));
		}
		return m;
	};
	const auto pal5 = [&](uint32_t x, uint32_t y)
	{
		const RGB c = pal(x, y);
		// The low 3 bits are lost in the map, so the expected colour is not the palette's own: 200
		// becomes 25 and comes back as 206.
		return RGB{from5(c[0] >> 3), from5(c[1] >> 3), from5(c[2] >> 3)};
	};
	// Colour-mapped RLE: each row one run of its first pixel's colour over 2 pixels, then a raw packet.
	std::vector<unsigned char> rle;
	for(uint32_t r = 0; r < H; ++r)
	{
		const uint32_t y = H - 1 - r;
		// The high bit of a packet header marks a run and the low seven bits hold the pixel count
		// less one. The header W - 3 = 8 therefore announces 9 raw pixels, x = 2 to 10.
		if(index(0, y) == index(1, y))
			rle.insert(rle.end(), {0x81, (unsigned char)index(0, y), (unsigned char)(W - 3)});
		else
			rle.insert(rle.end(), {1, (unsigned char)index(0, y), (unsigned char)index(1, y), (unsigned char)(W - 3)});
		for(uint32_t x = 2; x < W; ++x)
			rle.push_back((unsigned char)index(x, y));
	}
	struct Case
	{
		const char* name;
		std::vector<unsigned char> file;
		std::function<RGB(uint32_t, uint32_t)> colour;
	};
	// The 16-bit true colour case sets the top bit of its pixels and expects the same colours as
	// the 15-bit one. In the last case the 48 bytes of map must be skipped to reach the pixels.
	const std::vector<Case> cases = {
	    {"mapped, 24-bit map", tgaFile(1, 8, 24, colourMap(24), 3, tgaPixels(1, index)), pal},
	    {"mapped, 32-bit map", tgaFile(1, 8, 32, colourMap(32), 3, tgaPixels(1, index)), pal},
	    {"mapped, 16-bit map", tgaFile(1, 8, 16, colourMap(16), 3, tgaPixels(1, index)), pal5},
	    {"mapped, 15-bit map", tgaFile(1, 8, 15, colourMap(16), 3, tgaPixels(1, index)), pal5},
	    {"mapped RLE", tgaFile(9, 8, 24, colourMap(24), 3, rle), pal},
	    {"15-bit true colour",
	     tgaFile(2, 15, 0, {}, 0, tgaPixels(2, [](uint32_t x, uint32_t y) { return x555(five(x, y, 0)); })), fiveAs8},
	    {"16-bit true colour",
	     tgaFile(2, 16, 0, {}, 0, tgaPixels(2, [](uint32_t x, uint32_t y) { return x555(five(x, y, 0)) | 0x8000; })),
	     fiveAs8},
	    {"true colour with an unused map",
	     tgaFile(2, 24, 24, colourMap(24), 0, tgaPixels(3, [&](uint32_t x, uint32_t y) { return bgr(pal(x, y)); })),
	     pal},
	};
	for(const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		writeBytes(dir.path("twin.tga"),
		           tgaFile(2, 24, 0, {}, 0, tgaPixels(3, [&](uint32_t x, uint32_t y) { return bgr(c.colour(x, y)); })));
		writeBytes(dir.path("variant.tga"), c.file);
		ASSERT_NO_THROW(EXPECT_EQ(texels(dir.path("variant.tga")), texels(dir.path("twin.tga"))));
	}
	// An index outside the map is refused.
	std::vector<unsigned char> bad = tgaFile(1, 8, 24, colourMap(24), 3, tgaPixels(1, index));
	// The last byte is the index of one pixel, and 2 is just below the first map entry, 3.
	bad.back() = 2;
	writeBytes(dir.path("bad.tga"), bad);
	try
	{
		ImFormatDecoder::decodeImage(dir.path("bad.tga"));
		ADD_FAILURE() << "index outside the colour map accepted";
	}
	catch(const ImFormatExcep& e)
	{
		EXPECT_EQ(e.what(), "Invalid colour map index in TGA file '" + dir.path("bad.tga") + "'.");
	}
}

// Grey with 8 bits of alpha (16 bits per pixel), raw and run-length encoded, from each of the four
// origins: the grey values come back upright, the alpha is dropped.
TEST(TGADecoder, GreyWithAlphaFromEveryOrigin)
{
	ScratchDir dir;
	// Stays within a byte: the largest value, at x = 10 and y = 5, is 120 + 85 = 205.
	const auto grey = [](uint32_t x, uint32_t y) { return (unsigned char)(40 * (x / 3) + 17 * y); }; // runs of 3
	// The expected texels have one byte per pixel, top row first, for all four origins.
	std::vector<unsigned char> want;
	for(uint32_t y = 0; y < H; ++y)
		for(uint32_t x = 0; x < W; ++x)
			want.push_back(grey(x, y));
	for(const bool rle : {false, true})
		for(const unsigned int origin : {0x00u, 0x10u, 0x20u, 0x30u}) // bit 4 right-to-left, bit 5 top row first
		{
			SCOPED_TRACE(std::string(rle ? "RLE, " : "raw, ") + "origin bits " + std::to_string(origin));
			// These 8 bytes, the two zero origin fields, the size and the last two bytes make up
			// the 18-byte header. It has no ID and no map, so pixels follow at once.
			std::vector<unsigned char> f = {0, 0, (unsigned char)(rle ? 11 : 3), 0, 0, 0, 0, 0};
			for(int i = 0; i < 2; ++i)
				put16(f, 0);
			put16(f, W);
			put16(f, H);
			// The low four bits of the descriptor give the number of alpha bits, 8, and share the
			// byte with the origin bits.
			f.insert(f.end(), {16, (unsigned char)(origin | 8)});
			for(uint32_t fy = 0; fy < H; ++fy)
			{
				const uint32_t y = (origin & 0x20) ? fy : H - 1 - fy;
				const auto pixel = [&](uint32_t fx) -> std::array<unsigned char, 2>
				{
					// Maps a file column to a picture column. With origin bits 0x30 the first
					// pixel in the file is x = 10, y = 0.
					const uint32_t x = (origin & 0x10) ? W - 1 - fx : fx;
					// Alpha falls from 255 at x = 0 to 55 at x = 10, so alpha mixed into the grey
					// would show up in the comparison.
					return {grey(x, y), (unsigned char)(255 - 20 * x)};
				};
				for(uint32_t fx = 0; fx < W;)
				{
					uint32_t n = 1;
					while(rle && fx + n < W && pixel(fx + n) == pixel(fx))
						++n;
					if(rle)
						f.push_back((unsigned char)(n > 1 ? 0x80 | (n - 1) : 0)); // a run, or a raw packet of 1
					f.insert(f.end(), {pixel(fx)[0], pixel(fx)[1]});
					fx += n;
				}
			}
			writeBytes(dir.path("grey_alpha.tga"), f);
			ASSERT_NO_THROW(EXPECT_EQ(texels(dir.path("grey_alpha.tga")), want));
		}
}
