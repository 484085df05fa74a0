/*
 * Prepares a table for lookup by converting the wavelength range to nanometres and storing each
 * axis's step with its reciprocal, so that a lookup needs no division.
 */
#include "utils/InterpolatedTable.h"

InterpolatedTable::InterpolatedTable(const Array2d<float>& values, float start_x_metres, float end_x_metres,
                                     float start_y_, float end_y_)
    : start_x(start_x_metres * 1e9f)
    , end_x(end_x_metres * 1e9f)
    , start_y(start_y_)
    , end_y(end_y_)
    , cells(values)
    , data(cells.getData())
    , width(values.getWidth())
    , height(values.getHeight())
{
	// The range is divided by width, not width - 1: 400 to 800 nm over 4 columns gives a step of
	// 100, so the last column stands for 700.
	x_step = (end_x - start_x) / (float)width;
	recip_x_step = (float)width / (end_x - start_x);
	y_step = (end_y - start_y) / (float)height;
	recip_y_step = (float)height / (end_y - start_y);
}

InterpolatedTable::~InterpolatedTable() {}
