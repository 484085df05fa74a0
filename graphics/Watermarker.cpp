/*
 * Loads a logo with alpha and blends it over byte or float pictures near their corners. Both
 * overloads share one corner walk, which does the placing and clipping, and supply only the blend
 * for their pixel type.
 */
#include "graphics/Watermarker.h"

#include "graphics/ImFormatExcep.h"
#include "graphics/Image.h"
#include "graphics/PNGDecoder.h"
#include "graphics/WatermarkerExcep.h"

#include <filesystem>

static const int MARGIN = 8;

Watermarker::Watermarker(const std::string& resources_dir)
{
	const std::string path = (std::filesystem::path(resources_dir) / "watermark.png").string();
	bool has_alpha = false;
	try
	{
		PNGDecoder::decodeRGBA(path, logo, &has_alpha);
	}
	catch(const ImFormatExcep&)
	{
		throw WatermarkerExcep("Invalid watermark file '" + path + "'.");
	}
	// The blends take their weight from alpha, so a logo without it is refused.
	if(!has_alpha || logo.getWidth() < 1 || logo.getHeight() < 1 || logo.getWidth() > 512 || logo.getHeight() > 512)
		throw WatermarkerExcep("Invalid watermark file '" + path + "'.");
}

Watermarker::~Watermarker() = default;

// Calls blend(dest x, dest y, logo RGBA) for every logo pixel inside a w x h picture, at each corner used.
template <class Blend>
void Watermarker::forEachCorner(unsigned int w, unsigned int h, bool all_corners, Blend blend) const
{
	const long long lw = logo.getWidth(), lh = logo.getHeight();
	// Signed, because a small picture gives negative positions: width 50 with a logo 100 wide puts
	// the left edge at -58, and the walk skips the columns outside.
	const long long right = (long long)w - lw - MARGIN, bottom = (long long)h - lh - MARGIN;
	// Bottom right comes first, as it is the one used when a single corner is asked for. In a
	// small picture the corners can overlap, and shared pixels are then blended more than once.
	const long long corners[4][2] = {{right, bottom}, {MARGIN, bottom}, {right, MARGIN}, {MARGIN, MARGIN}};
	const int num_corners = all_corners ? 4 : 1;
	for(int c = 0; c < num_corners; ++c)
		for(long long ly = 0; ly < lh; ++ly)
		{
			const long long y = corners[c][1] + ly;
			if(y < 0 || y >= h)
				continue;
			for(long long lx = 0; lx < lw; ++lx)
			{
				const long long x = corners[c][0] + lx;
				if(x < 0 || x >= w)
					continue;
				blend((unsigned int)x, (unsigned int)y, logo.getPixel((unsigned int)lx, (unsigned int)ly));
			}
		}
}

void Watermarker::watermarkImage(Bitmap& bitmap, bool all_corners) const
{
	const unsigned int bpp = bitmap.getBytesPP();
	forEachCorner(bitmap.getWidth(), bitmap.getHeight(), all_corners,
	              [&](unsigned int x, unsigned int y, const unsigned char* l)
	              {
		              const float a = l[3] * (1.f / 255.f);
		              unsigned char* d = bitmap.getPixel(x, y);
		              // Adding 0.5 before the cast rounds to nearest: 100 under a logo value of
		              // 200 at alpha 128 gives about 150.2, stored as 150. Bytes after the third
		              // stay as they are, and a one-byte pixel takes the mean of the logo's three
		              // channels.
		              if(bpp >= 3)
			              for(int ch = 0; ch < 3; ++ch)
				              d[ch] = (unsigned char)(d[ch] * (1.f - a) + l[ch] * a + 0.5f);
		              else if(bpp == 1)
			              d[0] = (unsigned char)(d[0] * (1.f - a) + (l[0] + l[1] + l[2]) * (1.f / 3.f) * a + 0.5f);
	              });
}

void Watermarker::watermarkImage(Image& image, bool all_corners) const
{
	forEachCorner(image.getWidth(), image.getHeight(), all_corners,
	              [&](unsigned int x, unsigned int y, const unsigned char* l)
	              {
		              const float a = l[3] * (1.f / 255.f), k = 1.f / 255.f;
		              Colour3<float>& d = image.getPixel(x, y);
		              // Logo bytes are scaled to 0 to 1, but the result isn't clamped: a pixel of
		              // 3 under half-transparent white becomes 2.
		              d = d * (1.f - a) + Colour3<float>(l[0] * k, l[1] * k, l[2] * k) * a;
	              });
}
