#pragma once

#include "graphics/Bitmap.h"

#include <string>
#include <vector>

class Image;

// Draws text with a bitmap font. The font picture is a 16 x 6 grid of equal cells holding the
// ASCII glyphs 32 to 127 (cell height at most 14 pixels), coverage = red / 255. The widths file,
// read as text, holds "cell_width cell_height" and then 96 integer advance widths. Text is
// blended as white over the image, clipped to it; characters outside the font advance by a space.
// Any failure to load the font throws TextDrawerExcep.
class TextDrawer
{
public:
	TextDrawer(const std::string& font_png_path, const std::string& widths_path);
	~TextDrawer();

	// Draws with the top-left corner of the first cell at (x, y).
	void drawText(const std::string& text, Image& img, int x, int y) const;

	unsigned int getCellHeight() const { return cell_h; }
	// The advance of the whole text in pixels.
	int textWidth(const std::string& text) const;

private:
	int glyphIndex(unsigned char c) const { return (c >= 32 && c < 128) ? c - 32 : 0; }

	Bitmap font;
	unsigned int cell_w;
	unsigned int cell_h;
	std::vector<int> advances; // 96, for ASCII 32 to 127
};
