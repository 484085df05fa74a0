/*
 * Holds the pixel storage of a float RGB raster, the operations on it, its conversion to and from
 * byte bitmaps, and its export as OpenEXR. The methods share one block whose length must match
 * width * height, so those that change the size set all three together. Pixel operations walk the
 * block as a flat array, while region operations go through (x, y) and clip or check first. Export
 * sends the library's output through a stream adapter into a temporary file, which is committed
 * only after the library has finished.
 */
#include "graphics/Image.h"

#include "graphics/Bitmap.h"
#include "graphics/ImageExcep.h"
#include "utils/FileUtils.h"
#include "utils/StringUtils.h"
#include "utils/TempFileWrite.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

Image::Image()
    : width(0)
    , height(0)
{
}

Image::Image(unsigned int width_, unsigned int height_)
    : pixels(new ColourType[(size_t)width_ * height_])
    , width(width_)
    , height(height_)
{
}

Image::Image(const Image& other)
    : Map2D()
    , pixels(new ColourType[other.numPixels()])
    , width(other.width)
    , height(other.height)
{
	// A default-constructed or moved-from source has a null block, so memcpy is skipped when there
	// is nothing to copy.
	if(other.numPixels() > 0)
		std::memcpy(pixels.get(), other.pixels.get(), other.getByteSize());
}

Image::Image(Image&& other) noexcept
    : Map2D()
    , pixels(std::move(other.pixels))
    , width(other.width)
    , height(other.height)
{
	// The source has lost its block, so its size must drop to 0 x 0 or its loops would run over a
	// null pointer.
	other.width = other.height = 0;
}

Image& Image::operator=(const Image& other)
{
	if(this == &other)
		return *this;
	// The block is reused when the pixel count matches, even if the shape differs: 2 x 6 fits a 3
	// x 4 block. The new block is allocated before the old one is released, so a failed allocation
	// leaves this image unchanged.
	if(numPixels() != other.numPixels())
		pixels.reset(new ColourType[other.numPixels()]);
	width = other.width;
	height = other.height;
	if(other.numPixels() > 0)
		std::memcpy(pixels.get(), other.pixels.get(), other.getByteSize());
	return *this;
}

Image& Image::operator=(Image&& other) noexcept
{
	if(this != &other)
	{
		pixels = std::move(other.pixels);
		width = other.width;
		height = other.height;
		other.width = other.height = 0;
	}
	return *this;
}

Image::~Image() = default;

Colour3<float> Image::vec3SampleTiled(float u, float v) const
{
	// An empty image has no texel to index, so it samples as black.
	if(width == 0 || height == 0)
		return ColourType(0.f);
	const BilinearTaps t = bilinearTaps(u, v, width, height);
	return pixels[t.i00] * t.w00 + pixels[t.i10] * t.w10 + pixels[t.i01] * t.w01 + pixels[t.i11] * t.w11;
}

float Image::scalarSampleTiled(float u, float v) const
{
	return vec3SampleTiled(u, v).average();
}

void Image::resize(unsigned int new_w, unsigned int new_h)
{
	// Returning early leaves the contents untouched, so callers that resize to the current size
	// pay no copy.
	if(new_w == width && new_h == height)
		return;
	// Allocated before any member changes, so the image survives a failed allocation.
	std::unique_ptr<ColourType[]> p(new ColourType[(size_t)new_w * new_h]);
	const unsigned int cw = std::min(width, new_w), ch = std::min(height, new_h);
	// Rows are copied one by one because the stride changes: widening from 4 to 6 moves row 1 from
	// index 4 to index 6.
	for(unsigned int y = 0; y < ch; ++y)
		std::memcpy(&p[(size_t)y * new_w], &pixels[(size_t)y * width], cw * sizeof(ColourType));
	pixels = std::move(p);
	width = new_w;
	height = new_h;
}

void Image::zero()
{
	std::fill(pixels.get(), pixels.get() + numPixels(), ColourType(0.f));
}

void Image::scale(float factor)
{
	const size_t n = numPixels();
	for(size_t i = 0; i < n; ++i)
		pixels[i] *= factor;
}

double Image::averageLuminance() const
{
	const size_t n = numPixels();
	if(n == 0)
		return 0.0;
	// Summed in double, since a float total would lose small pixels once it grew large.
	double sum = 0.0;
	for(size_t i = 0; i < n; ++i)
		sum += pixels[i].luminance();
	return sum / (double)n;
}

float Image::maxLuminance() const
{
	const size_t n = numPixels();
	// Starting from 0 means an image with only negative luminances also gives 0.
	float m = 0.f;
	for(size_t i = 0; i < n; ++i)
		m = std::max(m, pixels[i].luminance());
	return m;
}

void Image::normalise()
{
	const double avg = averageLuminance();
	// An empty or black image has no scale to normalise by.
	if(numPixels() == 0 || avg == 0.0)
		return;
	// A mean luminance of 4 gives a factor of 0.25, which brings the mean to about 1.
	scale((float)(1.0 / avg));
}

void Image::posClamp()
{
	const size_t n = numPixels();
	for(size_t i = 0; i < n; ++i)
	{
		ColourType& c = pixels[i];
		// Only the upper side is limited; negative values stay as they are.
		c.r = std::min(c.r, 1.f);
		c.g = std::min(c.g, 1.f);
		c.b = std::min(c.b, 1.f);
	}
}

void Image::gammaCorrect(float exponent)
{
	const size_t n = numPixels();
	for(size_t i = 0; i < n; ++i)
	{
		ColourType& c = pixels[i];
		c.r = std::pow(c.r, exponent);
		c.g = std::pow(c.g, exponent);
		c.b = std::pow(c.b, exponent);
	}
}

void Image::subImage(const Image& b, int x, int y)
{
	for(int by = 0; by < (int)b.height; ++by)
	{
		// Widened to 64 bits so that a large offset plus the row index cannot overflow, and so
		// that the comparison with the unsigned height stays signed.
		const long long dy = (long long)y + by;
		if(dy < 0 || dy >= height)
			continue;
		for(int bx = 0; bx < (int)b.width; ++bx)
		{
			const long long dx = (long long)x + bx;
			if(dx < 0 || dx >= width)
				continue;
			getPixel((unsigned int)dx, (unsigned int)dy) -= b.getPixel((unsigned int)bx, (unsigned int)by);
		}
	}
}

void Image::blitToImage(int x0, int y0, int x1, int y1, Image& dest, int dx, int dy) const
{
	// Clip the source rectangle to this image, then each row against the destination.
	const long long sx0 = std::max(0, x0), sy0 = std::max(0, y0);
	const long long sx1 = std::min<long long>(x1, width), sy1 = std::min<long long>(y1, height);
	for(long long sy = sy0; sy < sy1; ++sy)
	{
		// Measured from the unclipped y0, so cutting rows off the source does not shift the rest:
		// with y0 = -2 and dy = 0, source row 0 lands on destination row 2.
		const long long ty = (long long)dy + (sy - y0);
		if(ty < 0 || ty >= dest.height)
			continue;
		for(long long sx = sx0; sx < sx1; ++sx)
		{
			const long long tx = (long long)dx + (sx - x0);
			if(tx < 0 || tx >= dest.width)
				continue;
			dest.getPixel((unsigned int)tx, (unsigned int)ty) = getPixel((unsigned int)sx, (unsigned int)sy);
		}
	}
}

// Truncates rather than rounds: 0.5 gives 127.5, stored as 127. Both limits are tested before the
// cast because converting an out-of-range float to an integer is undefined.
static inline unsigned char toByte(float c)
{
	const float v = 255.f * c;
	if(!(v > 0.f)) // also NaN
		return 0;
	if(v >= 255.f)
		return 255;
	return (unsigned char)(int)v;
}

void Image::copyToBitmap(Bitmap& bitmap) const
{
	bitmap.resize(width, height, 3);
	unsigned char* d = bitmap.getData();
	const size_t n = numPixels();
	for(size_t i = 0; i < n; ++i)
	{
		d[i * 3 + 0] = toByte(pixels[i].r);
		d[i * 3 + 1] = toByte(pixels[i].g);
		d[i * 3 + 2] = toByte(pixels[i].b);
	}
}

void Image::copyRegionToBitmap(Bitmap& bitmap, int x0, int y0, int x1, int y1) const
{
	// x0 == x1 or y0 == y1 passes as an empty region. Unlike blitToImage, a region that reaches
	// outside the image is refused, not clipped.
	if(x0 < 0 || y0 < 0 || x0 > x1 || y0 > y1 || x1 > (long long)width || y1 > (long long)height)
		throw ImageExcep("Invalid region.");
	const unsigned int bpp = bitmap.getBytesPP();
	if(bpp != 3 && bpp != 4)
		throw ImageExcep("Bitmap must have 3 or 4 bytes per pixel.");
	const unsigned int rw = (unsigned int)(x1 - x0), rh = (unsigned int)(y1 - y0);
	bitmap.resize(rw, rh, bpp);
	for(unsigned int y = 0; y < rh; ++y)
		for(unsigned int x = 0; x < rw; ++x)
		{
			const ColourType& c = getPixel((unsigned int)x0 + x, (unsigned int)y0 + y);
			unsigned char* d = bitmap.getPixel(x, y);
			d[0] = toByte(c.r);
			d[1] = toByte(c.g);
			d[2] = toByte(c.b);
			if(bpp == 4)
				d[3] = 255;
		}
}

void Image::setFromBitmap(const Bitmap& bitmap)
{
	const unsigned int bpp = bitmap.getBytesPP();
	if(bpp != 1 && bpp != 3)
		throw ImageExcep("Image bytes per pixel must be 1 or 3.");
	// The overlap that resize() preserves does not matter here, as the loop below overwrites every
	// pixel.
	resize(bitmap.getWidth(), bitmap.getHeight());
	const unsigned char* s = bitmap.getData();
	const float k = 1.f / 255.f;
	const size_t n = numPixels();
	for(size_t i = 0; i < n; ++i)
	{
		if(bpp == 1)
			pixels[i] = ColourType(s[i] * k);
		else
			pixels[i] = ColourType(s[i * 3] * k, s[i * 3 + 1] * k, s[i * 3 + 2] * k);
	}
}

void Image::collapseSizeBoxFilter(int factor)
{
	if(factor < 1)
		throw ImageExcep("Invalid collapse factor.");
	if(factor == 1)
		return;
	const unsigned int f = (unsigned int)factor;
	// Integer division drops the remainder: width 7 with factor 3 gives 2 columns and ignores the
	// last one. A factor larger than a side gives an empty image.
	const unsigned int nw = width / f, nh = height / f;
	Image out(nw, nh);
	const float k = 1.f / (float)(f * f);
	for(unsigned int y = 0; y < nh; ++y)
		for(unsigned int x = 0; x < nw; ++x)
		{
			ColourType sum(0.f);
			for(unsigned int j = 0; j < f; ++j)
				for(unsigned int i = 0; i < f; ++i)
					sum += getPixel(x * f + i, y * f + j);
			out.getPixel(x, y) = sum * k;
		}
	*this = std::move(out);
}

namespace
{

// OpenEXR's output through the temporary file of a write. A failed write throws to stop the library and is
// also kept: the library swallows what its destructor's last writes throw.
class TempFileStream final : public Imf::OStream
{
public:
	explicit TempFileStream(TempFileWrite& out_)
	    : Imf::OStream(out_.path().c_str())
	    , out(out_)
	{
	}

	void write(const char c[], int n) override
	{
		try
		{
			out.write(c, (size_t)n);
		}
		catch(const FileUtils::FileUtilsExcep& e)
		{
			// Translated into a std::runtime_error, so what passes through the library is a
			// standard exception.
			fail(e.what());
		}
	}
	// OpenEXR asks for positions to record where its pixel data lies, and seeks back to fill in
	// the offset table.
	uint64_t tellp() override
	{
		const off_t pos = ftello(out.file());
		if(pos < 0)
			fail("Cannot tell the position in '" + out.tempPath() + "': " + systemErrorText(errno) + ".");
		return (uint64_t)pos;
	}
	void seekp(uint64_t pos) override
	{
		if(fseeko(out.file(), (off_t)pos, SEEK_SET) != 0)
			fail("Cannot seek in '" + out.tempPath() + "': " + systemErrorText(errno) + ".");
	}

	const std::string& failure() const { return failure_message; }

private:
	[[noreturn]] void fail(const std::string& message)
	{
		// The first message is kept, since later failures are often only consequences of it.
		if(failure_message.empty())
			failure_message = message;
		throw std::runtime_error(message);
	}

	TempFileWrite& out;
	std::string failure_message;
};

} // namespace

void Image::saveTo32BitExr(const std::string& path) const
{
	try
	{
		if(width == 0 || height == 0)
			throw ImageExcep("Error writing EXR file: the image is empty.");
		Imf::Header header((int)width, (int)height);
		header.compression() = Imf::ZIP_COMPRESSION;
		header.channels().insert("R", Imf::Channel(Imf::FLOAT));
		header.channels().insert("G", Imf::Channel(Imf::FLOAT));
		header.channels().insert("B", Imf::Channel(Imf::FLOAT));
		// Written to a temporary file beside the path and moved over it when complete.
		TempFileWrite out(path);
		// Declared before the OutputFile, which uses it until its destructor has run.
		TempFileStream stream(out);
		{
			// The inner scope ends the OutputFile here, because its destructor still writes the
			// offset table. The failure check and the commit must come after that.
			Imf::OutputFile file(stream, header);
			Imf::FrameBuffer fb;
			char* base = (char*)pixels.get();
			// The channels are interleaved, so each slice steps 12 bytes per pixel and 12 * width
			// per row, starting 0, 4 or 8 bytes into the block.
			const size_t xs = sizeof(ColourType), ys = sizeof(ColourType) * width;
			fb.insert("R", Imf::Slice(Imf::FLOAT, base, xs, ys));
			fb.insert("G", Imf::Slice(Imf::FLOAT, base + sizeof(float), xs, ys));
			fb.insert("B", Imf::Slice(Imf::FLOAT, base + 2 * sizeof(float), xs, ys));
			file.setFrameBuffer(fb);
			file.writePixels((int)height);
		}
		if(!stream.failure().empty())
			throw ImageExcep("Error writing EXR file: " + stream.failure());
		out.commit();
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		throw ImageExcep("Error writing EXR file: " + e.what());
	}
	catch(const std::exception& e)
	{
		// ImageExcep has no base class, so those thrown above pass both handlers and do not get
		// the prefix twice.
		throw ImageExcep(std::string("Error writing EXR file: ") + e.what());
	}
}
