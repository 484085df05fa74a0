#pragma once

#include "utils/Colour3.h"
#include "utils/RefCounted.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

// A reference-counted texture map of getWidth() x getHeight() texels.
// Samples are bilinear with wrap-around: texel x = u * W - 0.5, row y = (1 - v) * H - 0.5
// (v up: row 0, the top row of the file, is at v = 1). Indices wrap modulo the size.
// takesOnlyUnitIntervalValues() is false for high-dynamic-range maps.
class Map2D : public RefCounted
{
public:
	Map2D() = default;
	// Copies share no reference count.
	Map2D(const Map2D&)
	    : RefCounted()
	{
	}
	Map2D& operator=(const Map2D&) { return *this; }
	virtual ~Map2D() = default;

	virtual unsigned int getWidth() const = 0;
	virtual unsigned int getHeight() const = 0;
	virtual Colour3<float> vec3SampleTiled(float u, float v) const = 0;
	virtual float scalarSampleTiled(float u, float v) const = 0;
	virtual bool takesOnlyUnitIntervalValues() const = 0;

protected:
	// The four texels and weights of a bilinear lookup. Requires w, h > 0.
	struct BilinearTaps
	{
		size_t i00, i10, i01, i11; // pixel indices: (x0, y0), (x1, y0), (x0, y1), (x1, y1)
		float w00, w10, w01, w11;
	};

	static BilinearTaps bilinearTaps(float u, float v, unsigned int w, unsigned int h)
	{
		double x = (double)u * w - 0.5;
		double y = (1.0 - (double)v) * h - 0.5;
		if(!std::isfinite(x))
			x = 0;
		if(!std::isfinite(y))
			y = 0;
		const double fx0 = std::floor(x), fy0 = std::floor(y);
		const float ax = (float)(x - fx0), ay = (float)(y - fy0);
		const size_t x0 = wrap(fx0, w), x1 = (x0 + 1 == w) ? 0 : x0 + 1;
		const size_t y0 = wrap(fy0, h), y1 = (y0 + 1 == h) ? 0 : y0 + 1;
		BilinearTaps t;
		t.i00 = x0 + y0 * (size_t)w;
		t.i10 = x1 + y0 * (size_t)w;
		t.i01 = x0 + y1 * (size_t)w;
		t.i11 = x1 + y1 * (size_t)w;
		t.w00 = (1 - ax) * (1 - ay);
		t.w10 = ax * (1 - ay);
		t.w01 = (1 - ax) * ay;
		t.w11 = ax * ay;
		return t;
	}

private:
	// Positive modulo of an integral-valued double.
	static size_t wrap(double i, unsigned int n)
	{
		double m = std::fmod(i, (double)n);
		if(m < 0)
			m += n;
		size_t r = (size_t)m;
		return r >= n ? 0 : r;
	}
};
