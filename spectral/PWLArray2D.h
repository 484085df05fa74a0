#pragma once

#include "utils/Array2d.h"
#include "utils/Vec2.h"

// A width x height grid of values over the unit square read by cell-centred bilinear interpolation,
// clamped at the borders.
template <class T>
class PWLArray2D
{
public:
	explicit PWLArray2D(const Array2d<T>& values_)
	    : values(values_)
	{
	}

	T probDensity(const Vec2<T>& p) const
	{
		const size_t h = values.getHeight();
		const T sy = (T)h * p.y + (T)0.5;
		const size_t i = sy <= 0 ? 0 : (size_t)sy;
		const T f = sy - (T)i;
		if(i == 0)
			return rowValue(0, p.x);
		if(i < h)
			return (1 - f) * rowValue(i - 1, p.x) + f * rowValue(i, p.x);
		return rowValue(h - 1, p.x);
	}

	const Array2d<T>& getValues() const { return values; }

private:
	T rowValue(size_t row, T x) const
	{
		const size_t w = values.getWidth();
		const T sx = (T)w * x + (T)0.5;
		const size_t a = sx <= 0 ? 0 : (size_t)sx;
		const T fx = sx - (T)a;
		if(a == 0)
			return values.elem(0, row);
		if(a < w)
			return (1 - fx) * values.elem(a - 1, row) + fx * values.elem(a, row);
		return values.elem(w - 1, row);
	}

	Array2d<T> values;
};
