/*
 * Generates small picture files for reader tests and returns, for each, the texels a correct
 * reader should produce. PNG, JPEG, TIFF and EXR go through their libraries; BMP, TGA and raw
 * float are assembled byte by byte in a vector and written in one go. Most 8-bit writers draw on
 * the same pattern functions for file and expectation, so the two cannot drift apart. Returned
 * texels start at the top row, even where the file stores its rows bottom first.
 */
#include "PictureFixtures.h"

#include "GraphicsTestUtils.h"

#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>

namespace graphics_test
{

// The patterns weigh x and y differently, so swapped axes, flipped rows or exchanged channels
// change the picture. Pixel (1, 2) has R = 40 + 6 + 10 = 56, G = 120 + 20 + 1 = 141 and B = 34 +
// 250 = 284, which wraps to 28.
unsigned char patternR(unsigned int x, unsigned int y)
{
	return (unsigned char)((x * 40 + y * 3 + 10) % 256);
}
unsigned char patternG(unsigned int x, unsigned int y)
{
	return (unsigned char)((y * 60 + 20 + x) % 256);
}
unsigned char patternB(unsigned int x, unsigned int y)
{
	return (unsigned char)((x * y * 17 + 250) % 256);
}

Picture bytePattern(unsigned int w, unsigned int h, bool grey)
{
	Picture p;
	p.width = w;
	p.height = h;
	for(unsigned int y = 0; y < h; ++y)
		for(unsigned int x = 0; x < w; ++x)
		{
			// Grey pictures carry the green pattern, so a grey writer that returns or matches this
			// has to store patternG.
			if(grey)
				p.texels.push_back(Colour3<float>(patternG(x, y) / 255.f));
			else
				p.texels.push_back(
				    Colour3<float>(patternR(x, y) / 255.f, patternG(x, y) / 255.f, patternB(x, y) / 255.f));
		}
	return p;
}

Picture writePNGPalette(const std::string& path)
{
	// A 4 x 3 picture over a 5-entry palette.
	const unsigned char colormap[5 * 3] = {0, 0, 0, 255, 0, 0, 0, 128, 0, 10, 20, 30, 255, 255, 255};
	unsigned char index[12];
	Picture p;
	p.width = 4;
	p.height = 3;
	for(unsigned int i = 0; i < 12; ++i)
	{
		// The indices run 0, 3, 1, 4, 2 and repeat, so every palette entry is used and the rows of
		// four differ.
		index[i] = (unsigned char)((i * 3) % 5);
		const unsigned char* c = &colormap[index[i] * 3];
		p.texels.push_back(Colour3<float>(c[0] / 255.f, c[1] / 255.f, c[2] / 255.f));
	}
	png_image image;
	// The simplified libpng interface needs a zeroed structure with its version set before any
	// call.
	std::memset(&image, 0, sizeof(image));
	image.version = PNG_IMAGE_VERSION;
	image.width = p.width;
	image.height = p.height;
	image.format = PNG_FORMAT_RGB_COLORMAP;
	image.colormap_entries = 5;
	if(!png_image_write_to_file(&image, path.c_str(), 0, index, 0, colormap))
		throw std::runtime_error(std::string("png write failed: ") + image.message);
	return p;
}

Picture writePNG16(const std::string& path)
{
	// 16-bit linear RGB: the reader keeps the high byte of each sample.
	const unsigned int w = 3, h = 2;
	std::vector<png_uint_16> data;
	Picture p;
	p.width = w;
	p.height = h;
	for(unsigned int y = 0; y < h; ++y)
		for(unsigned int x = 0; x < w; ++x)
		{
			// The low bytes tell truncation from rounding. G = 20 is stored as 20 * 256 + 200 =
			// 5320; the high byte is 20, but 5320 / 257 = 20.7 would round to 21.
			const png_uint_16 s[3] = {(png_uint_16)(patternR(x, y) * 257), (png_uint_16)(patternG(x, y) * 256 + 200),
			                          (png_uint_16)(patternB(x, y) * 256 + 3)};
			data.insert(data.end(), s, s + 3);
			p.texels.push_back(Colour3<float>(patternR(x, y) / 255.f, patternG(x, y) / 255.f, patternB(x, y) / 255.f));
		}
	png_image image;
	std::memset(&image, 0, sizeof(image));
	image.version = PNG_IMAGE_VERSION;
	image.width = w;
	image.height = h;
	image.format = PNG_FORMAT_LINEAR_RGB;
	// The first 0 keeps the samples 16 bits wide in the file; the second means tightly packed
	// rows.
	if(!png_image_write_to_file(&image, path.c_str(), 0, data.data(), 0, nullptr))
		throw std::runtime_error(std::string("png write failed: ") + image.message);
	return p;
}

Picture writeJPEG(const std::string& path, bool grey)
{
	// 16 x 16 in four flat 8 x 8 blocks, so the lossy coding keeps the values closely.
	const unsigned int w = 16, h = 16, ch = grey ? 1 : 3;
	const unsigned char quad[4][3] = {{200, 30, 40}, {20, 220, 60}, {70, 80, 230}, {128, 128, 128}};
	std::vector<unsigned char> pixels;
	Picture p;
	p.width = w;
	p.height = h;
	for(unsigned int y = 0; y < h; ++y)
		for(unsigned int x = 0; x < w; ++x)
		{
			const unsigned char* q = quad[(y / 8) * 2 + x / 8];
			if(grey)
			{
				// Grey uses the red byte of each block as its level, not the shared pattern.
				pixels.push_back(q[0]);
				p.texels.push_back(Colour3<float>(q[0] / 255.f));
			}
			else
			{
				pixels.insert(pixels.end(), q, q + 3);
				p.texels.push_back(Colour3<float>(q[0] / 255.f, q[1] / 255.f, q[2] / 255.f));
			}
		}
	FILE* f = std::fopen(path.c_str(), "wb");
	if(!f)
		throw std::runtime_error("cannot write " + path);
	jpeg_compress_struct cinfo;
	jpeg_error_mgr jerr;
	// The error manager must be set before jpeg_create_compress, which may already report through
	// it. The standard one exits the process on a fatal error and does not throw.
	cinfo.err = jpeg_std_error(&jerr);
	jpeg_create_compress(&cinfo);
	jpeg_stdio_dest(&cinfo, f);
	cinfo.image_width = w;
	cinfo.image_height = h;
	cinfo.input_components = (int)ch;
	cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
	// The defaults depend on in_color_space, so they come after it, and before the quality and
	// sampling settings they would otherwise overwrite.
	jpeg_set_defaults(&cinfo);
	jpeg_set_quality(&cinfo, 100, TRUE);
	// Turns off chroma subsampling. At 2 x 2 the four colours would share a single 8 x 8 chroma
	// block and bleed into each other.
	for(int c = 0; c < cinfo.num_components; ++c)
		cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
	jpeg_start_compress(&cinfo, TRUE);
	while(cinfo.next_scanline < h)
	{
		JSAMPROW row = &pixels[cinfo.next_scanline * w * ch];
		jpeg_write_scanlines(&cinfo, &row, 1);
	}
	// Finishing flushes the remaining data to f, so the file may be closed only afterwards.
	jpeg_finish_compress(&cinfo);
	jpeg_destroy_compress(&cinfo);
	std::fclose(f);
	return p;
}

Picture writeTIFF(const std::string& path, bool lzw)
{
	const unsigned int w = 5, h = 4;
	TIFF* tif = TIFFOpen(path.c_str(), "w");
	if(!tif)
		throw std::runtime_error("cannot write " + path);
	TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
	TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
	TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
	TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
	TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
	TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
	TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
	// Two rows per strip split the four rows into two strips, so a reader has to cross a strip
	// boundary.
	TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
	TIFFSetField(tif, TIFFTAG_COMPRESSION, lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
	for(unsigned int y = 0; y < h; ++y)
	{
		unsigned char row[w * 3];
		for(unsigned int x = 0; x < w; ++x)
		{
			row[x * 3] = patternR(x, y);
			row[x * 3 + 1] = patternG(x, y);
			row[x * 3 + 2] = patternB(x, y);
		}
		TIFFWriteScanline(tif, row, y, 0);
	}
	TIFFClose(tif);
	return bytePattern(w, h, false);
}

Picture writeEXRHalf(const std::string& path)
{
	// Half RGBA with a data window that does not start at the origin.
	const int w = 4, h = 3, x0 = 5, y0 = -2;
	// Imath boxes include their maximum, hence the - 1: the data window runs from (5, -2) to (8,
	// 0). Texel (0, 0) of the returned picture is file pixel (5, -2).
	Imf::Header header(Imath::Box2i(Imath::V2i(0, -2), Imath::V2i(20, 10)),
	                   Imath::Box2i(Imath::V2i(x0, y0), Imath::V2i(x0 + w - 1, y0 + h - 1)));
	std::vector<Imf::Rgba> px((size_t)w * h);
	Picture p;
	p.width = w;
	p.height = h;
	for(int y = 0; y < h; ++y)
		for(int x = 0; x < w; ++x)
		{
			// Values exact in half precision, some above 1.
			const float r = 0.25f * x + 0.5f, g = 8.f * y - 3.f, b = (float)(x * y) + 100.f;
			px[(size_t)y * w + x] = Imf::Rgba(r, g, b, 0.5f);
			p.texels.push_back(Colour3<float>(r, g, b));
		}
	Imf::RgbaOutputFile out(path.c_str(), header, Imf::WRITE_RGBA);
	// OpenEXR finds pixel (x, y) at base + x + y * w, so the base is shifted to put the window's
	// corner at px[0]: the shift is -5 + 8 = 3, and 3 + 5 - 2 * 4 = 0.
	out.setFrameBuffer(px.data() - x0 - (ptrdiff_t)y0 * w, 1, w);
	out.writePixels(h);
	return p;
}

// Stores the low byte first whatever the host's byte order, as BMP and TGA require; bits above 16
// are dropped.
static void putU16(std::vector<unsigned char>& v, unsigned int x)
{
	v.push_back((unsigned char)(x & 0xFF));
	v.push_back((unsigned char)((x >> 8) & 0xFF));
}

static void putU32(std::vector<unsigned char>& v, uint32_t x)
{
	putU16(v, x & 0xFFFF);
	putU16(v, x >> 16);
}

Picture writeBMP(const std::string& path, unsigned int bpp, bool top_down)
{
	const unsigned int w = 5, h = 3;
	// BMP rows are padded to 4 bytes: 5 pixels at 24 bits take 15 bytes and are stored in 16.
	const unsigned int row_bytes = ((w * bpp + 31) / 32) * 4;
	const unsigned int palette_bytes = bpp == 8 ? 256 * 4 : 0;
	const uint32_t offset = 14 + 40 + palette_bytes;
	std::vector<unsigned char> f = {'B', 'M'};
	putU32(f, offset + row_bytes * h);
	putU32(f, 0);
	putU32(f, offset);
	putU32(f, 40);
	putU32(f, w);
	// A negative height marks rows stored top first; -3 is written in two's complement as
	// 0xFFFFFFFD.
	putU32(f, top_down ? (uint32_t) - (int32_t)h : h);
	putU16(f, 1);
	putU16(f, bpp);
	putU32(f, 0); // BI_RGB
	putU32(f, row_bytes * h);
	putU32(f, 2835);
	putU32(f, 2835);
	putU32(f, 0);
	putU32(f, 0);
	Picture p;
	if(bpp == 8)
	{
		// Grey palette with entry i = (i, 255 - i, i / 2).
		for(unsigned int i = 0; i < 256; ++i)
		{
			// Palette entries are stored blue, green, red, reserved, so the halved value comes
			// first. The expected texel uses the same integer division: 13 / 2 = 6.
			f.push_back((unsigned char)(i / 2));
			f.push_back((unsigned char)(255 - i));
			f.push_back((unsigned char)i);
			f.push_back(0);
		}
		p.width = w;
		p.height = h;
		for(unsigned int y = 0; y < h; ++y)
			for(unsigned int x = 0; x < w; ++x)
			{
				const unsigned int i = patternR(x, y);
				p.texels.push_back(Colour3<float>(i / 255.f, (255 - i) / 255.f, (i / 2) / 255.f));
			}
	}
	else
		p = bytePattern(w, h, false);
	for(unsigned int r = 0; r < h; ++r)
	{
		const unsigned int y = top_down ? r : h - 1 - r;
		size_t start = f.size();
		for(unsigned int x = 0; x < w; ++x)
		{
			if(bpp == 8)
				f.push_back(patternR(x, y));
			else
			{
				f.push_back(patternB(x, y));
				f.push_back(patternG(x, y));
				f.push_back(patternR(x, y));
				// BI_RGB leaves the fourth byte unused. A value that is neither 0 nor 255 exposes
				// a reader that takes it for alpha.
				if(bpp == 32)
					f.push_back(0x77);
			}
		}
		while(f.size() - start < row_bytes)
			f.push_back(0);
	}
	writeBytes(path, f);
	return p;
}

Picture writeTGA(const std::string& path, bool rle, bool top_origin, bool grey)
{
	const unsigned int w = 6, h = 3, bpp = grey ? 1 : 4;
	// The leading 3 is the length of the id text appended after the header, which a reader must
	// skip. Types 2 and 3 are plain colour and grey; 10 and 11 are their run-length forms.
	std::vector<unsigned char> f = {3, 0, (unsigned char)(grey ? (rle ? 11 : 3) : (rle ? 10 : 2)), 0, 0, 0, 0, 0};
	putU16(f, 0);
	putU16(f, 0);
	putU16(f, w);
	putU16(f, h);
	f.push_back((unsigned char)(bpp * 8));
	// Bit 0x20 puts the first row at the top, and the low bits give the alpha depth, 8 for the
	// colour files.
	f.push_back((unsigned char)((top_origin ? 0x20 : 0) | (grey ? 0 : 8)));
	f.insert(f.end(), {'i', 'd', '!'});
	// Rows in file order; in each row pixels 0..2 are equal, to give RLE a run.
	Picture p;
	p.width = w;
	p.height = h;
	// Sized in advance because rows are produced in file order; without top_origin the first one
	// made is the picture's last.
	p.texels.resize((size_t)w * h);
	for(unsigned int r = 0; r < h; ++r)
	{
		const unsigned int y = top_origin ? r : h - 1 - r;
		std::vector<std::vector<unsigned char>> row;
		for(unsigned int x = 0; x < w; ++x)
		{
			const unsigned int sx = x < 3 ? 0 : x;
			const unsigned char R = patternR(sx, y), G = patternG(sx, y), B = patternB(sx, y);
			row.push_back(grey ? std::vector<unsigned char>{G} : std::vector<unsigned char>{B, G, R, 0x80});
			p.texels[(size_t)y * w + x] =
			    grey ? Colour3<float>(G / 255.f) : Colour3<float>(R / 255.f, G / 255.f, B / 255.f);
		}
		if(!rle)
			for(const auto& px : row)
				f.insert(f.end(), px.begin(), px.end());
		else
		{
			// The high bit marks a run and the low seven bits hold the count minus one. Three
			// repeated and three raw pixels fill the row of 6, so no packet crosses into the next.
			f.push_back(0x80 | 2); // run of 3
			f.insert(f.end(), row[0].begin(), row[0].end());
			f.push_back(2); // 3 raw pixels
			for(unsigned int x = 3; x < w; ++x)
				f.insert(f.end(), row[x].begin(), row[x].end());
		}
	}
	writeBytes(path, f);
	return p;
}

Picture writeRawFloat(const std::string& path, unsigned int side)
{
	Picture p;
	p.width = p.height = side;
	std::vector<unsigned char> f;
	for(unsigned int i = 0; i < side * side; ++i)
	{
		// The file has no header, just 12 bytes per texel. Negative values and values around 1e6
		// show up any clamping in a reader.
		const Colour3<float> c(i * 0.1f - 1.f, 1e6f + i, 1.f / (i + 3));
		p.texels.push_back(c);
		for(float v : {c.r, c.g, c.b})
		{
			// memcpy takes the float's bits without breaking aliasing rules, and putU32 then fixes
			// their byte order.
			uint32_t bits;
			std::memcpy(&bits, &v, 4);
			putU32(f, bits);
		}
	}
	writeBytes(path, f);
	return p;
}

} // namespace graphics_test
