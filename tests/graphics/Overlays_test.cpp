/*
 * Checks the two overlays, text and logo, that are blended into a picture, using the font and
 * watermark from the Resources folder. Each drawing test fills a picture with a flat value, draws,
 * then visits every pixel to see that changes stay inside the expected rectangle. Further calls
 * draw across the edges to exercise clipping. The failure tests build broken input in a scratch
 * folder and compare the exception text.
 */
#include "graphics/Bitmap.h"
#include "graphics/Image.h"
#include "graphics/PNGDecoder.h"
#include "graphics/TextDrawer.h"
#include "graphics/TextDrawerExcep.h"
#include "graphics/Watermarker.h"
#include "graphics/WatermarkerExcep.h"

#include "GraphicsTestUtils.h"

#include <gtest/gtest.h>

#include <fstream>

using graphics_test::ScratchDir;

namespace
{

const std::string resources = std::string(TAVRIN_SOURCE_DIR) + "/Resources";

Image filled(unsigned int w, unsigned int h, float v)
{
	Image im(w, h);
	for(size_t i = 0; i < im.numPixels(); ++i)
		im.getPixel(i) = Colour3<float>(v);
	return im;
}

void writeText(const std::string& path, const std::string& text)
{
	// The temporary stream is destroyed at the end of this statement, so the file is flushed and
	// closed before a caller opens it.
	std::ofstream(path) << text;
}

} // namespace

TEST(TextDrawer, DrawsOnlyInsideTheTextBoxAndClips)
{
	const TextDrawer drawer(resources + "/font.png", resources + "/font.ini");
	const unsigned int w = 40, h = 30;
	Image img = filled(w, h, 0.25f);
	const int x0 = 3, y0 = (int)h - 14;
	drawer.drawText("Ab", img, x0, y0);
	const int box_w = drawer.textWidth("Ab");
	bool changed = false;
	for(unsigned int y = 0; y < h; ++y)
		for(unsigned int x = 0; x < w; ++x)
		{
			const Colour3<float> c = img.getPixel(x, y);
			// With h = 30 the box covers rows 16 to 27, which leaves two rows below it to catch
			// overdraw.
			const bool inside = (int)x >= x0 && (int)x < x0 + box_w && (int)y >= y0 && (int)y < y0 + 12;
			if(!inside)
			{
				ASSERT_EQ(c, Colour3<float>(0.25f)) << x << "," << y;
			}
			else if(c != Colour3<float>(0.25f))
			{
				changed = true;
				EXPECT_GT(c.r, 0.25f); // white blended in
				EXPECT_LE(c.r, 1.f);
			}
		}
	// A drawText that did nothing would pass the per-pixel checks above; this one rules that out.
	EXPECT_TRUE(changed);

	// Text running off every edge, and characters outside the font, draw without touching memory outside.
	drawer.drawText("clipped \xC3\xA9 text \x01 over the edge", img, -5, -4);
	drawer.drawText("WWWWWWWWWWWWWWWWWWWW", img, 30, 25);
	Image tiny(1, 1);
	drawer.drawText("x", tiny, 0, 0);
	// A byte with no glyph of its own takes the width of a space.
	EXPECT_EQ(drawer.textWidth("\xFF"), drawer.textWidth(" "));
}

TEST(TextDrawer, LoadFailuresThrow)
{
	ScratchDir dir;
	const auto fails = [](const std::string& png, const std::string& ini)
	{
		try
		{
			TextDrawer d(png, ini);
		}
		catch(const TextDrawerExcep& e)
		{
			return e.what();
		}
		return std::string();
	};
	EXPECT_NE(fails(dir.path("none.png"), resources + "/font.ini"), "");
	EXPECT_EQ(fails(resources + "/font.png", dir.path("none.ini")),
	          "Failed to open file '" + dir.path("none.ini") + "' for reading.");
	const std::string ini = dir.path("f.ini");
	for(const char* bad : {"", "8", "8 12 1 2 3", "8 20 " /* cell too high */, "7 12"})
	{
		std::string text = bad;
		// These two headers get 96 widths, so the failure has to come from the cell size and not
		// from a short list.
		if(text == "7 12" || text == "8 20 ")
			for(int i = 0; i < 96; ++i)
				text += " 5";
		writeText(ini, text);
		EXPECT_NE(fails(resources + "/font.png", ini), "") << bad;
	}
}

TEST(Watermarker, BlendsIntoTheBottomRightCorner)
{
	const Watermarker wm(resources);
	Bitmap logo;
	PNGDecoder::decodeRGBA(resources + "/watermark.png", logo);
	const unsigned int w = 100, h = 80;
	Image img = filled(w, h, 0.f);
	wm.watermarkImage(img, false);
	// The margin is 8 pixels. The subtraction is unsigned, so the logo may be at most 92 x 72 here
	// or the origin would wrap round.
	const unsigned int lx = w - logo.getWidth() - 8, ly = h - logo.getHeight() - 8;
	for(unsigned int y = 0; y < h; ++y)
		for(unsigned int x = 0; x < w; ++x)
		{
			const bool inside = x >= lx && x < w - 8 && y >= ly && y < h - 8;
			// White over black leaves the alpha itself: 51 gives 51 / 255 = 0.2.
			const float expect = inside ? logo.getPixel(x - lx, y - ly)[3] / 255.f : 0.f; // white over black
			ASSERT_NEAR(img.getPixel(x, y).r, expect, 1e-6f) << x << "," << y;
		}

	Bitmap bm(w, h, 3, nullptr);
	wm.watermarkImage(bm, true);
	// The corner logo starts at (8, 8), so this reads its row 2 at half its width and relies on
	// the logo having some alpha there.
	EXPECT_GT(bm.getPixel(8 + logo.getWidth() / 2, 8 + 2)[0], 0); // top-left corner too
	Bitmap small(10, 10, 4, nullptr);
	wm.watermarkImage(small, false); // logo larger than the picture: clipped
}

TEST(Watermarker, MissingOrInvalidLogoThrows)
{
	ScratchDir dir;
	const std::string path = dir.path("watermark.png");
	const auto message = [&]()
	{
		try
		{
			Watermarker wm(dir.root().string());
		}
		catch(const WatermarkerExcep& e)
		{
			return e.what();
		}
		return std::string();
	};
	EXPECT_EQ(message(), "Invalid watermark file '" + path + "'.");
	// Each write replaces the same file, so every check belongs to the write just before it. The
	// last one, 4 x 4 with alpha, is the control that must load.
	PNGDecoder::write(Bitmap(4, 4, 3, nullptr), {}, path); // no alpha
	EXPECT_EQ(message(), "Invalid watermark file '" + path + "'.");
	PNGDecoder::write(Bitmap(513, 2, 4, nullptr), {}, path); // too wide
	EXPECT_EQ(message(), "Invalid watermark file '" + path + "'.");
	PNGDecoder::write(Bitmap(4, 4, 4, nullptr), {}, path);
	EXPECT_EQ(message(), "");
}
