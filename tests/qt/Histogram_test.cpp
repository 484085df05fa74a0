/*
 * Checks the histogram's pixels for small hand-made RGB buffers. Each of the 256 columns stands
 * for one byte level, with bars growing up from the bottom row and the channels' colours combined
 * where they overlap. The helpers compare whole columns; the last test goes through
 * HistogramWidget and its label.
 */
#include "QtTestEnvironment.h"
#include "qt/Histogram.h"
#include "qt/HistogramWidget.h"

#include <QLabel>
#include <gtest/gtest.h>
#include <vector>

namespace
{
const QRgb background = 0x50000000;
const QRgb grey = 0xffdcdcdc;
const QRgb grid = 0xff3c3c3c;

QRgb px(const Histogram& h, int x, int y)
{
	return h.image.pixel(x, y);
}

// A column with only its light-grey bottom pixel over background and grid.
void expectEmptyColumn(const Histogram& h, int x)
{
	for(int y = 0; y < h.height - 1; ++y)
	{
		// Grid lines are dashed, five rows on and five off from the top: rows 0 to 4 are drawn, 5
		// to 9 are not.
		const bool on_grid = (x == 64 || x == 128 || x == 192) && (y / 5) % 2 == 0;
		ASSERT_EQ(on_grid ? grid : background, px(h, x, y)) << x << "," << y;
	}
	ASSERT_EQ(grey, px(h, x, h.height - 1)) << x;
}

void expectBar(const Histogram& h, int x, QRgb colour)
{
	for(int y = 0; y < h.height - 1; ++y)
		ASSERT_EQ(colour, px(h, x, y)) << x << "," << y;
	ASSERT_EQ(grey, px(h, x, h.height - 1)) << x;
}
} // namespace

TEST(Histogram, StartsAsBackground)
{
	const Histogram h(150);
	EXPECT_EQ(QSize(256, 150), h.image.size());
	EXPECT_EQ(QImage::Format_ARGB32, h.image.format());
	for(int y = 0; y < 150; ++y)
		for(int x = 0; x < 256; ++x)
			ASSERT_EQ(background, px(h, x, y));
}

TEST(Histogram, OnePixel)
{
	Histogram h(150);
	unsigned char data[] = {10, 20, 30};
	h.update(data, 3);
	// One pixel scales to 1 * 38400 / 3 / 3 = 4266, far over 150, so the bar is held at the column
	// height.
	expectBar(h, 10, 0xffdc3232);
	expectBar(h, 20, 0xff32f032);
	expectBar(h, 30, 0xff3232c8);
	for(int x = 0; x < 256; ++x)
		if(x != 10 && x != 20 && x != 30)
			expectEmptyColumn(h, x);
}

TEST(Histogram, UniformGreyAndPureGreen)
{
	std::vector<unsigned char> grey128(3 * 1000, 128);
	Histogram h(150);
	h.update(grey128.data(), (unsigned int)grey128.size());
	for(int y = 0; y < 150; ++y)
		ASSERT_EQ(grey, px(h, 128, y)) << y; // hides the grid line
	expectEmptyColumn(h, 64);

	std::vector<unsigned char> green;
	for(int i = 0; i < 500; ++i)
		green.insert(green.end(), {0, 255, 0});
	green.push_back(7); // an incomplete pixel is not counted
	h.update(green.data(), (unsigned int)green.size());
	// Level 0 holds red and blue together, so the bar takes the red part of one colour and the
	// blue part of the other.
	expectBar(h, 0, 0xffdc32c8);
	expectBar(h, 255, 0xff32f032);
	// Column 128 is in this range: the bar from the first update must be gone.
	for(int x = 1; x < 255; ++x)
		expectEmptyColumn(h, x);
	expectEmptyColumn(h, 7);
}

TEST(Histogram, PartialBarsAndGridRows)
{
	// 9 of 256 * 9 pixels at level 40 reach full height; a level with a ninth of that is about h/9.
	std::vector<unsigned char> data;
	for(int i = 0; i < 256 * 9; ++i)
	{
		const unsigned char v = i < 9 ? 40 : (i < 10 ? 41 : 200);
		data.insert(data.end(), {v, v, v});
	}
	Histogram h(150);
	h.update(data.data(), (unsigned int)data.size());
	// level 41: count 1 -> trunc(float(1 * 38400) / 6912 * 0.3333333) = 1
	EXPECT_EQ(background, px(h, 41, 147));
	EXPECT_EQ(grey, px(h, 41, 148));
	EXPECT_EQ(grey, px(h, 41, 149));
	// level 40: count 9 -> 16, rows 133..149
	EXPECT_EQ(background, px(h, 40, 132));
	// 9 * 38400 / 6912 * 0.3333333 = 16.67, cut to 16 rows above the grey bottom one.
	EXPECT_EQ(grey, px(h, 40, 133));
	for(int y = 0; y < 149; ++y)
	{
		const bool on = (y / 5) % 2 == 0;
		ASSERT_EQ(on ? grid : background, px(h, 192, y)) << y;
	}
}

TEST(Histogram, NullOrEmptyBufferKeepsPicture)
{
	HistogramWidget w;
	unsigned char data[] = {10, 20, 30};
	w.update(data, 3);
	const QImage before = w.getHistogram().image.copy();
	w.update(nullptr, 3);
	w.update(data, 0);
	EXPECT_EQ(before, w.getHistogram().image);
	EXPECT_EQ(QSize(256, 150), w.size());
	EXPECT_EQ("histogramLabel", w.getLabel()->objectName());
	EXPECT_EQ(QSize(256, 150), w.getLabel()->pixmap().size());
	// Image equality also compares the format, so the pixmap's picture is converted back to ARGB32
	// first.
	EXPECT_EQ(before, w.getLabel()->pixmap().toImage().convertToFormat(QImage::Format_ARGB32));
	QtTestEnvironment::saveGrab(w, "HistogramWidget");
}
