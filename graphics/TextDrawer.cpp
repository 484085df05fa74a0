/*
 * Loads a font picture with its widths file, then measures and draws text with them. The
 * constructor checks everything the other methods index by: 96 advances and a picture of exactly
 * 16 x 6 cells. Measuring and drawing look characters up in the same way, so the measured width
 * equals the distance the pen moves.
 */
#include "graphics/TextDrawer.h"

#include "graphics/ImFormatExcep.h"
#include "graphics/Image.h"
#include "graphics/PNGDecoder.h"
#include "graphics/TextDrawerExcep.h"
#include "utils/FileUtils.h"
#include "utils/Parser.h"

TextDrawer::TextDrawer(const std::string& font_png_path, const std::string& widths_path)
    : cell_w(0)
    , cell_h(0)
{
	try
	{
		PNGDecoder::decode(font_png_path, font);
	}
	catch(const ImFormatExcep& e)
	{
		throw TextDrawerExcep("Failed to load font picture '" + font_png_path + "': " + e.what());
	}

	std::string text;
	try
	{
		FileUtils::readEntireFile(widths_path, text);
	}
	catch(const FileUtils::FileUtilsExcep&)
	{
		throw TextDrawerExcep("Failed to open file '" + widths_path + "' for reading.");
	}
	const auto invalid = [&](const std::string& why)
	{ return TextDrawerExcep("Invalid font description '" + widths_path + "': " + why); };
	Parser parser(text.data(), (unsigned int)text.size());
	int cw = 0, ch = 0;
	parser.parseWhiteSpace();
	if(!parser.parseInt(cw))
		throw invalid("expected the cell width.");
	parser.parseWhiteSpace();
	if(!parser.parseInt(ch))
		throw invalid("expected the cell height.");
	// Checked while still signed, so a negative size can't turn into a huge unsigned one below.
	if(cw < 1 || cw > 64 || ch < 1 || ch > 14)
		throw invalid("cell size out of range.");
	for(int i = 0; i < 96; ++i)
	{
		int a = 0;
		parser.parseWhiteSpace();
		if(!parser.parseInt(a))
			throw invalid("expected 96 advance widths.");
		if(a < 0 || a > 64)
			throw invalid("advance width out of range.");
		// Exactly 96 entries result, which keeps each index from glyphIndex, 0 to 95, in range.
		advances.push_back(a);
	}
	parser.parseWhiteSpace();
	if(!parser.eof())
		throw invalid("unexpected text after the advance widths.");
	cell_w = (unsigned int)cw;
	cell_h = (unsigned int)ch;
	// Cells of 8 x 14 need a picture of 128 x 84.
	if(font.getWidth() != 16 * cell_w || font.getHeight() != 6 * cell_h)
		throw TextDrawerExcep("Font picture '" + font_png_path + "' must be 16 x 6 cells of " + std::to_string(cw) +
		                      " x " + std::to_string(ch) + " pixels.");
}

TextDrawer::~TextDrawer() = default;

int TextDrawer::textWidth(const std::string& text) const
{
	int w = 0;
	for(unsigned char c : text)
		w += advances[glyphIndex(c)];
	return w;
}

void TextDrawer::drawText(const std::string& text, Image& img, int x, int y) const
{
	const long long iw = img.getWidth(), ih = img.getHeight();
	// Wider than int, so a long text starting far to the right can't overflow the pen.
	long long pen = x;
	for(unsigned char c : text)
	{
		// Tested apart from the index, because glyphIndex gives 0 for foreign characters and the
		// space cell would be drawn for them.
		const bool in_font = c >= 32 && c < 128;
		const int idx = glyphIndex(c);
		if(in_font)
		{
			// 'A' is 65, index 33, so column 1 and row 2; with 8 x 14 cells its glyph starts at
			// (8, 28).
			const unsigned int cx = (unsigned int)(idx % 16) * cell_w, cy = (unsigned int)(idx / 16) * cell_h;
			for(unsigned int gy = 0; gy < cell_h; ++gy)
			{
				const long long dy = (long long)y + gy;
				if(dy < 0 || dy >= ih)
					continue;
				for(unsigned int gx = 0; gx < cell_w; ++gx)
				{
					const long long dx = pen + gx;
					if(dx < 0 || dx >= iw)
						continue;
					const float a = font.getPixel(cx + gx, cy + gy)[0] * (1.f / 255.f);
					if(a <= 0.f)
						continue;
					Colour3<float>& d = img.getPixel((unsigned int)dx, (unsigned int)dy);
					// White at coverage a: 0.2 under a coverage of 0.5 becomes 0.1 + 0.5 = 0.6.
					d = d * (1.f - a) + Colour3<float>(a);
				}
			}
		}
		// Outside the test above, so characters that draw nothing still move the pen.
		pen += advances[idx];
	}
}
