#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// An 8-bit-per-channel raster: rows one after another, the top row first, bytes_pp bytes
// per pixel. Not polymorphic. Bitmap() is empty (0 x 0, 3 bytes per pixel).
class Bitmap
{
public:
	Bitmap();
	// Copies width * height * bytes_pp bytes from data; with null data the picture is zeroed.
	Bitmap(unsigned int width, unsigned int height, unsigned int bytes_pp, const unsigned char* data);
	// Takes the pixel bytes, which must number width * height * bytes_pp.
	Bitmap(unsigned int width, unsigned int height, unsigned int bytes_pp, std::vector<unsigned char>&& pixels);
	Bitmap(const Bitmap&) = default;
	Bitmap(Bitmap&&) noexcept = default;
	Bitmap& operator=(const Bitmap&) = default;
	Bitmap& operator=(Bitmap&&) noexcept = default;
	~Bitmap();

	// New contents are unspecified (existing bytes are not rearranged).
	void resize(unsigned int width, unsigned int height, unsigned int bytes_pp);

	unsigned int getWidth() const { return width; }
	unsigned int getHeight() const { return height; }
	unsigned int getBytesPP() const { return bytes_pp; }
	size_t getByteSize() const { return data.size(); }

	unsigned char* getData() { return data.data(); }
	const unsigned char* getData() const { return data.data(); }
	unsigned char* getPixel(unsigned int x, unsigned int y) { return &data[((size_t)y * width + x) * bytes_pp]; }
	const unsigned char* getPixel(unsigned int x, unsigned int y) const
	{
		return &data[((size_t)y * width + x) * bytes_pp];
	}

	void zero();

private:
	std::vector<unsigned char> data;
	uint32_t width;
	uint32_t height;
	uint32_t bytes_pp;
};
