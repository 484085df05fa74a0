#pragma once

#include "graphics/Bitmap.h"

#include <string>

class Image;

// The logo overlay: "watermark.png" from the resources folder, an RGBA PNG between 1 x 1 and
// 512 x 512 pixels. It is alpha-blended into the bottom-right corner with an 8-pixel margin (or into
// all four corners), clipped to the picture. Loading failures throw WatermarkerExcep.
class Watermarker
{
public:
	explicit Watermarker(const std::string& resources_dir);
	~Watermarker();

	// The bitmap may have 1, 3 or 4 bytes per pixel; the fourth byte is left alone.
	void watermarkImage(Bitmap& bitmap, bool all_corners) const;
	// Logo values are blended in as values in [0, 1].
	void watermarkImage(Image& image, bool all_corners) const;

private:
	template <class Blend>
	void forEachCorner(unsigned int w, unsigned int h, bool all_corners, Blend blend) const;

	Bitmap logo; // RGBA
};
