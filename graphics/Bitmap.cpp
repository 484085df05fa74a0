/*
 * The constructors and resize give one contiguous vector width * height * bytes_pp bytes,
 * computing that product in size_t rather than in 32-bit arithmetic.
 */
#include "graphics/Bitmap.h"

#include <algorithm>
#include <cassert>
#include <cstring>

Bitmap::Bitmap()
    : width(0)
    , height(0)
    , bytes_pp(3)
{
}

Bitmap::Bitmap(unsigned int width_, unsigned int height_, unsigned int bytes_pp_, const unsigned char* src)
    : data((size_t)width_ * height_ * bytes_pp_)
    , width(width_)
    , height(height_)
    , bytes_pp(bytes_pp_)
{
	// The vector starts zero-filled, so a null src needs no work, and an empty picture skips the
	// copy.
	if(src && !data.empty())
		std::memcpy(data.data(), src, data.size());
}

Bitmap::Bitmap(unsigned int width_, unsigned int height_, unsigned int bytes_pp_, std::vector<unsigned char>&& pixels)
    : data(std::move(pixels))
    , width(width_)
    , height(height_)
    , bytes_pp(bytes_pp_)
{
	assert(data.size() == (size_t)width * height * bytes_pp);
}

Bitmap::~Bitmap() = default;

void Bitmap::resize(unsigned int width_, unsigned int height_, unsigned int bytes_pp_)
{
	// Growing appends zero bytes; 4 x 2 to 2 x 4 moves nothing.
	data.resize((size_t)width_ * height_ * bytes_pp_);
	width = width_;
	height = height_;
	bytes_pp = bytes_pp_;
}

void Bitmap::zero()
{
	std::fill(data.begin(), data.end(), (unsigned char)0);
}
