#include "graphics/ByteTexture.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"

#include "GraphicsTestUtils.h"
#include "PictureFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <jpeglib.h>

using namespace graphics_test;

namespace
{

// 16 x 16 in four flat 8 x 8 blocks, so the lossy coding keeps the values closely.
const unsigned char quads[4][3] = {{200, 30, 40}, {20, 220, 60}, {70, 80, 230}, {128, 128, 128}};

const unsigned char* quadAt(unsigned int x, unsigned int y)
{
	return quads[(y / 8) * 2 + x / 8];
}

enum class Ink
{
	Plain,    // CMYK, no Adobe marker
	Inverted, // Adobe's inverted CMYK, with the Adobe marker
	YCCK      // inverted CMYK stored as YCCK, with the Adobe marker
};

// Writes the quads as a CMYK file: C, M, Y = 255 - R, G, B and K = 0 (inverted where Adobe's are).
void writeCMYK(const std::string& path, Ink ink)
{
	std::vector<unsigned char> pixels;
	for(unsigned int y = 0; y < 16; ++y)
		for(unsigned int x = 0; x < 16; ++x)
		{
			const unsigned char* q = quadAt(x, y);
			const bool inv = ink != Ink::Plain;
			pixels.insert(pixels.end(),
			              {(unsigned char)(inv ? q[0] : 255 - q[0]), (unsigned char)(inv ? q[1] : 255 - q[1]),
			               (unsigned char)(inv ? q[2] : 255 - q[2]), (unsigned char)(inv ? 255 : 0)});
		}
	FILE* f = std::fopen(path.c_str(), "wb");
	if(!f)
		throw std::runtime_error("cannot write " + path);
	jpeg_compress_struct cinfo;
	jpeg_error_mgr jerr;
	cinfo.err = jpeg_std_error(&jerr);
	jpeg_create_compress(&cinfo);
	jpeg_stdio_dest(&cinfo, f);
	cinfo.image_width = 16;
	cinfo.image_height = 16;
	cinfo.input_components = 4;
	cinfo.in_color_space = JCS_CMYK;
	jpeg_set_defaults(&cinfo);
	jpeg_set_colorspace(&cinfo, ink == Ink::YCCK ? JCS_YCCK : JCS_CMYK);
	cinfo.write_Adobe_marker = ink != Ink::Plain;
	jpeg_set_quality(&cinfo, 100, TRUE);
	for(int c = 0; c < cinfo.num_components; ++c)
		cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
	jpeg_start_compress(&cinfo, TRUE);
	while(cinfo.next_scanline < 16)
	{
		JSAMPROW row = &pixels[cinfo.next_scanline * 16 * 4];
		jpeg_write_scanlines(&cinfo, &row, 1);
	}
	jpeg_finish_compress(&cinfo);
	jpeg_destroy_compress(&cinfo);
	std::fclose(f);
}

const Bitmap& bitmapOf(const Reference<Map2D>& m)
{
	return dynamic_cast<const ByteTexture&>(*m).getBitmap();
}

} // namespace

TEST(JPEGDecoder, CMYKAndYCCKGiveRGB)
{
	ScratchDir dir;
	for(Ink ink : {Ink::Plain, Ink::Inverted, Ink::YCCK})
	{
		SCOPED_TRACE((int)ink);
		const std::string path = dir.path("cmyk.jpg");
		writeCMYK(path, ink);
		Reference<Map2D> m = ImFormatDecoder::decodeImage(path);
		const Bitmap& b = bitmapOf(m);
		ASSERT_EQ(b.getWidth(), 16u);
		ASSERT_EQ(b.getHeight(), 16u);
		ASSERT_EQ(b.getBytesPP(), 3u);
		for(unsigned int y = 0; y < 16; ++y)
			for(unsigned int x = 0; x < 16; ++x)
				for(int c = 0; c < 3; ++c)
					ASSERT_NEAR(b.getPixel(x, y)[c], quadAt(x, y)[c], 3) << x << "," << y << " channel " << c;
	}
}

TEST(JPEGDecoder, StrayBytesBeforeAMarkerAreRead)
{
	ScratchDir dir;
	const std::string path = dir.path("junk.jpg");
	writeJPEG(path, false);
	Reference<Map2D> ref = ImFormatDecoder::decodeImage(path);
	std::vector<unsigned char> bytes = readBytes(path);
	// Stray bytes between the tables and the start of scan, and before the end marker.
	const unsigned char sos[2] = {0xFF, 0xDA};
	auto at = std::search(bytes.begin(), bytes.end(), sos, sos + 2);
	ASSERT_NE(at, bytes.end());
	bytes.insert(at, {0x12, 0x34, 0x56});
	bytes.insert(bytes.end() - 2, {0x00, 0x77});
	writeBytes(path, bytes);
	Reference<Map2D> got = ImFormatDecoder::decodeImage(path);
	const Bitmap &a = bitmapOf(ref), &b = bitmapOf(got);
	ASSERT_EQ(a.getByteSize(), b.getByteSize());
	EXPECT_TRUE(std::equal(a.getData(), a.getData() + a.getByteSize(), b.getData()));
}

TEST(JPEGDecoder, TruncatedDataThrowsNamingTheFile)
{
	ScratchDir dir;
	const std::string path = dir.path("bad.jpg");
	writeJPEG(path, false);
	std::vector<unsigned char> bytes = readBytes(path);
	// Cut inside the entropy-coded data: a premature end is an error, not a grey picture.
	ASSERT_GT(bytes.size(), 400u);
	bytes.erase(bytes.end() - 40, bytes.end());
	writeBytes(path, bytes);
	try
	{
		ImFormatDecoder::decodeImage(path);
		ADD_FAILURE() << "truncated JPEG accepted";
	}
	catch(const ImFormatExcep& e)
	{
		EXPECT_NE(e.what().find("'" + path + "'"), std::string::npos) << e.what();
	}
}
