/*
 * Counts the levels of each channel and redraws the whole picture from the counts. The order is
 * background, grid, bars, since each overwrites pixels of the one before.
 */
#include "qt/Histogram.h"

#include <algorithm>
#include <cstdint>

namespace
{
const QRgb background_colour = 0x50000000;
const QRgb grid_colour = 0xff3c3c3c;
// By the set of present channels: bit 0 red, bit 1 green, bit 2 blue.
const QRgb bar_colours[8] = {0x50000000, 0xffdc3232, 0xff32f032, 0xffdcf032,
                             0xff3232c8, 0xffdc32c8, 0xff32f0c8, 0xffdcdcdc};
} // namespace

Histogram::Histogram(int height_)
    : height(height_)
    , image(256, height_, QImage::Format_ARGB32)
{
	image.fill(background_colour);
}

void Histogram::update(const unsigned char* data, unsigned int num_bytes)
{
	if(data == nullptr || num_bytes == 0)
		return;

	uint32_t counts[3][256] = {};
	const unsigned int num_pixels = num_bytes / 3;
	for(unsigned int p = 0; p < num_pixels; ++p)
	{
		++counts[0][data[3 * p]];
		++counts[1][data[3 * p + 1]];
		++counts[2][data[3 * p + 2]];
	}

	image.fill(background_colour);
	for(int y = 0; y < height; ++y)
	{
		// Rows 0 to 4 are drawn and 5 to 9 skipped, which makes the dashes.
		if((y / 5) % 2 != 0)
			continue;
		QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
		row[64] = row[128] = row[192] = grid_colour;
	}

	for(int i = 0; i < 256; ++i)
	{
		int h[3];
		for(int c = 0; c < 3; ++c)
		{
			// At height 150, 100 of 25600 pixels (76800 bytes) give q = 50 and a bar value of 16.
			const float q = (float)counts[c][i] * (float)(height * 256) / (float)num_bytes;
			const int v = (int)((double)q * 0.3333333);
			h[c] = std::clamp(v, 0, height - 1);
		}
		const int top = std::max({h[0], h[1], h[2]});
		// The bottom row is drawn even for a zero count, with all three channels present.
		for(int y = height - 1; y >= height - 1 - top; --y)
		{
			int present = 0;
			for(int c = 0; c < 3; ++c)
				if(y >= height - 1 - h[c])
					present |= 1 << c;
			reinterpret_cast<QRgb*>(image.scanLine(y))[i] = bar_colours[present];
		}
	}
}
