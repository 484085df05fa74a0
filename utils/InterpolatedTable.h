#pragma once

#include "utils/Array2d.h"

#include <cstddef>

// A table of floats over wavelength (columns, in nanometres) and a second parameter (rows), looked up
// bilinearly at the eight wavelengths of a spectral sample. Column i stands for start_x + i * x_step, with
// x_step = (end_x - start_x) / width (likewise for rows). Below the start of an axis the value is extrapolated
// from the first two cells; at and beyond the end it is the last cell's. Only cells of the table are read.
class InterpolatedTable
{
public:
	// values(x, y): column x, row y. The wavelength range is given in metres.
	InterpolatedTable(const Array2d<float>& values, float start_x_metres, float end_x_metres, float start_y,
	                  float end_y);
	~InterpolatedTable();

	InterpolatedTable(const InterpolatedTable&) = delete;
	InterpolatedTable& operator=(const InterpolatedTable&) = delete;

	// out[i] = the value at (wavelengths[i], y) for i = 0 to 7. Both types are indexed by operator[] with
	// float elements (the eight-float spectral vectors).
	template <class WavelengthVec, class OutVec>
	inline void getValues(const WavelengthVec& wavelengths, float y, OutVec& out) const;

	// The same on plain arrays of 8 floats.
	void getValues(const float* wavelengths, float y, float* out) const
	{
		getValues<const float*, float*>(wavelengths, y, out);
	}

	float getStartX() const { return start_x; }
	float getEndX() const { return end_x; }
	float getStartY() const { return start_y; }
	float getEndY() const { return end_y; }
	size_t getWidth() const { return width; }
	size_t getHeight() const { return height; }
	float getCell(size_t x, size_t y) const { return data[y * width + x]; }

private:
	// Cell index and fraction of pos along an axis of count cells.
	static inline void cellAndFraction(float v, float start, float step, float recip_step, size_t count, size_t& cell,
	                                   float& frac);

	float start_x, end_x, x_step, recip_x_step;
	float start_y, end_y, y_step, recip_y_step;
	Array2d<float> cells; // a 64-byte aligned block
	const float* data;    // cells' elements: column x, row y at y * width + x
	size_t width, height;
};

inline void InterpolatedTable::cellAndFraction(float v, float start, float step, float recip_step, size_t count,
                                               size_t& cell, float& frac)
{
	const float pos = (v - start) * recip_step;
	if(pos >= (float)count)
	{
		cell = count - 1; // at or beyond the end: the edge value
		frac = 0.0f;
		return;
	}
	cell = pos > 0.0f ? (size_t)pos : 0; // also NaN gives 0
	frac = (v - (start + (float)cell * step)) * recip_step;
}

template <class WavelengthVec, class OutVec>
inline void InterpolatedTable::getValues(const WavelengthVec& wavelengths, float y, OutVec& out) const
{
	if(!data)
	{
		for(int i = 0; i < 8; ++i)
			out[i] = 0.0f;
		return;
	}
	size_t j;
	float t;
	cellAndFraction(y, start_y, y_step, recip_y_step, height, j, t);
	const size_t j1 = j + 1 < height ? j + 1 : height - 1;
	const float* const row0 = data + j * width;
	const float* const row1 = data + j1 * width;

	for(int i = 0; i < 8; ++i)
	{
		size_t c;
		float f;
		cellAndFraction(wavelengths[i], start_x, x_step, recip_x_step, width, c, f);
		const size_t c1 = c + 1 < width ? c + 1 : width - 1;
		out[i] =
		    (1.0f - f) * (1.0f - t) * row0[c] + f * (1.0f - t) * row0[c1] + (1.0f - f) * t * row1[c] + f * t * row1[c1];
	}
}
