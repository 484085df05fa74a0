#pragma once

#include "graphics/Map2D.h"
#include "utils/Colour3.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class Bitmap;

// A float RGB raster (the film holds CIE X, Y, Z in it): width x height Colour3<float> pixels
// in one contiguous row-major block, 12 bytes per pixel, row 0 first. Callers may read and
// write the block directly through getData(). Copies are deep. As a Map2D it is
// high-dynamic-range. Bad arguments from callers throw ImageExcep.
class Image : public Map2D
{
public:
	typedef Colour3<float> ColourType;

	Image();
	// The pixels are not cleared.
	Image(unsigned int width, unsigned int height);
	Image(const Image& other);
	Image(Image&& other) noexcept;
	Image& operator=(const Image& other);
	Image& operator=(Image&& other) noexcept;
	~Image() override;

	unsigned int getWidth() const override { return width; }
	unsigned int getHeight() const override { return height; }
	Colour3<float> vec3SampleTiled(float u, float v) const override;
	// The mean of the three channels.
	float scalarSampleTiled(float u, float v) const override;
	bool takesOnlyUnitIntervalValues() const override { return false; }

	size_t numPixels() const { return (size_t)width * height; }
	// width * height * 12.
	size_t getByteSize() const { return numPixels() * sizeof(ColourType); }

	ColourType* getData() { return pixels.get(); }
	const ColourType* getData() const { return pixels.get(); }
	ColourType& getPixel(size_t i) { return pixels[i]; }
	const ColourType& getPixel(size_t i) const { return pixels[i]; }
	ColourType& getPixel(unsigned int x, unsigned int y) { return pixels[(size_t)y * width + x]; }
	const ColourType& getPixel(unsigned int x, unsigned int y) const { return pixels[(size_t)y * width + x]; }
	void setPixel(unsigned int x, unsigned int y, const ColourType& c) { pixels[(size_t)y * width + x] = c; }

	// Keeps the overlapping pixels at their (x, y); new pixels are not cleared.
	void resize(unsigned int width, unsigned int height);

	void zero();
	void scale(float factor);
	// Mean over the pixels of 0.2126 R + 0.7152 G + 0.0722 B (0 for an empty image).
	double averageLuminance() const;
	// The largest per-pixel luminance (0 for an empty image).
	float maxLuminance() const;
	// Scales by 1 / averageLuminance(); an empty or black image is left alone.
	void normalise();
	// Clamps every channel from above to 1.
	void posClamp();
	// Raises every channel to the exponent.
	void gammaCorrect(float exponent);

	// Subtracts b placed with its top-left corner at (x, y); pixels outside are skipped.
	void subImage(const Image& b, int x, int y);
	// Copies [x0, x1) x [y0, y1) into dest at (dx, dy), clipped to both images.
	void blitToImage(int x0, int y0, int x1, int y1, Image& dest, int dx, int dy) const;

	// Resizes the bitmap to width x height x 3 and stores 255 * c clamped to [0, 255] (NaN gives 0).
	void copyToBitmap(Bitmap& bitmap) const;
	// Resizes the bitmap to the half-open region (keeping its 3 or 4 bytes per pixel) and stores
	// the clamped bytes into the first three bytes of each pixel, the fourth set to 255.
	void copyRegionToBitmap(Bitmap& bitmap, int x0, int y0, int x1, int y1) const;
	// Bytes * 1/255 from a bitmap of 1 (grey) or 3 bytes per pixel.
	void setFromBitmap(const Bitmap& bitmap);

	// Shrinks in place by an integer factor, each new pixel the mean of a factor x factor block.
	void collapseSizeBoxFilter(int factor);

	// Downsizes the film: out becomes ((w - 2 margin) / factor, (h - 2 margin) / factor); output pixel
	// (x, y) = sum over i, j < span of kernel[j * span + i] * in(margin + x * factor - o + i,
	// margin + y * factor - o + j), o = (span - factor) / 2, input pixels outside in skipped; each
	// channel clamped to [0, max_value]. Rows run in parallel.
	static void collapseImageNew(int factor, int margin, int span, const float* kernel, float max_value,
	                             const Image& in, Image& out);

	// Writes channels "R", "G", "B" as 32-bit float, ZIP compressed. Failure: ImageExcep.
	void saveTo32BitExr(const std::string& path) const;

private:
	std::unique_ptr<ColourType[]> pixels;
	uint32_t width;
	uint32_t height;
};
