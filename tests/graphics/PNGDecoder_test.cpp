/*
 * Writes small bitmaps and text entries through PNGDecoder and reads them back, comparing bytes
 * exactly since PNG is lossless. It covers the two decoding forms, one giving three bytes per
 * pixel and one giving four, for grey and alpha sources. Failures must arrive as ImFormatExcep
 * with a fixed text, and files live in a scratch folder for each test.
 */
#include "graphics/Bitmap.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/PNGDecoder.h"

#include "GraphicsTestUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using graphics_test::ScratchDir;

TEST(PNGDecoder, WriteWithMetadataReadsBack)
{
	ScratchDir dir;
	const unsigned char px[3 * 2 * 3] = {1, 2, 3, 40, 50, 60, 255, 0, 128, 9, 8, 7, 0, 0, 0, 255, 255, 255};
	const Bitmap bm(3, 2, 3, px);
	// The last key holds the single Latin-1 byte E9. PNG keywords are Latin-1, so it reads back as
	// UTF-8 C3 A9, and the returned map differs from the written one in that key.
	const std::map<std::string, std::string> meta = {{"Tavrin version used", "x"},
	                                                 {"scene_file_path", "/tmp/\xC3\xBC.tvs"},
	                                                 {"empty", ""},
	                                                 {"Latin key \xE9", "plain"}};
	const std::string path = dir.path("a.png");
	PNGDecoder::write(bm, meta, path);
	EXPECT_EQ(PNGDecoder::getMetaData(path),
	          (std::map<std::string, std::string>{{"Tavrin version used", "x"},
	                                              {"scene_file_path", "/tmp/\xC3\xBC.tvs"},
	                                              {"empty", ""},
	                                              {"Latin key \xC3\xA9", "plain"}}));
	Bitmap back;
	PNGDecoder::decode(path, back);
	ASSERT_EQ(back.getWidth(), 3u);
	ASSERT_EQ(back.getHeight(), 2u);
	ASSERT_EQ(back.getBytesPP(), 3u);
	EXPECT_EQ(0, std::memcmp(back.getData(), px, sizeof(px)));
}

TEST(PNGDecoder, DecodeGivesThreeBytesAndRGBAKeepsAlpha)
{
	ScratchDir dir;
	const unsigned char grey[2] = {10, 200};
	PNGDecoder::write(Bitmap(2, 1, 1, grey), {}, dir.path("g.png"));
	Bitmap b;
	// A grey byte is repeated in all three channels, and decodeRGBA adds an opaque 255. The same b
	// is reused throughout, so each call has to reset its size and depth.
	PNGDecoder::decode(dir.path("g.png"), b);
	const unsigned char expect_rgb[6] = {10, 10, 10, 200, 200, 200};
	ASSERT_EQ(b.getBytesPP(), 3u);
	EXPECT_EQ(0, std::memcmp(b.getData(), expect_rgb, 6));
	PNGDecoder::decodeRGBA(dir.path("g.png"), b);
	const unsigned char expect_rgba[8] = {10, 10, 10, 255, 200, 200, 200, 255};
	ASSERT_EQ(b.getBytesPP(), 4u);
	EXPECT_EQ(0, std::memcmp(b.getData(), expect_rgba, 8));

	const unsigned char rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	PNGDecoder::write(Bitmap(2, 1, 4, rgba), {}, dir.path("a.png"));
	PNGDecoder::decodeRGBA(dir.path("a.png"), b);
	EXPECT_EQ(0, std::memcmp(b.getData(), rgba, 8));
	// Alpha is dropped without blending: 1, 2, 3 with alpha 4 keeps its colour bytes.
	PNGDecoder::decode(dir.path("a.png"), b);
	const unsigned char no_alpha[6] = {1, 2, 3, 5, 6, 7};
	EXPECT_EQ(0, std::memcmp(b.getData(), no_alpha, 6));
}

TEST(PNGDecoder, WriteAndReadFailures)
{
	ScratchDir dir;
	// The return type is spelled out because the two returns differ in type. Exceptions of another
	// type pass through and fail the test.
	const auto message = [](const std::function<void()>& f) -> std::string
	{
		try
		{
			f();
		}
		catch(const ImFormatExcep& e)
		{
			return e.what();
		}
		return "no exception";
	};
	EXPECT_EQ(message([&] { PNGDecoder::write(Bitmap(2, 2, 2, nullptr), {}, dir.path("x.png")); }), "Invalid bytes pp");
	const std::string bad_path = dir.path("no/such/folder/x.png");
	// The outer text names the target and the inner one the file being created, the target name
	// with _temp added. The closing words are the system's own error text.
	EXPECT_EQ(message([&] { PNGDecoder::write(Bitmap(2, 2, 3, nullptr), {}, bad_path); }),
	          "Failed to open '" + bad_path + "' for writing: Failed to create file '" + bad_path +
	              "_temp': No such file or directory");
	EXPECT_EQ(message(
	              [&] {
		              // PNG forbids a leading space in a keyword; the write must fail and not
		              // silently drop or trim the entry.
		              PNGDecoder::write(Bitmap(2, 2, 3, nullptr), {{" lead", "v"}}, dir.path("k.png"));
	              }),
	          "Invalid PNG text key ' lead'.");
	const std::string missing = dir.path("missing.png");
	EXPECT_EQ(message([&] { PNGDecoder::getMetaData(missing); }), "Failed to open file '" + missing + "' for reading.");
	Bitmap b;
	EXPECT_EQ(message([&] { PNGDecoder::decode(missing, b); }), "Failed to open file '" + missing + "' for reading.");
}
