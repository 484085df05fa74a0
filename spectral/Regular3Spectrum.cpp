/*
 * Copies the table into one float array, three channels to a row, and evaluates a cubic between
 * the two rows around a wavelength, with slopes taken from their neighbours.
 */
#include "spectral/Regular3Spectrum.h"

#include <algorithm>
#include <cassert>

Regular3Spectrum::Regular3Spectrum(float start_, float end_, int count_, const double* values, float scale)
    : start(start_)
    , end(end_)
    , count(count_)
    , data(3 * static_cast<size_t>(count_))
{
	assert(count >= 2);
	for(size_t i = 0; i < data.size(); ++i)
		data[i] = static_cast<float>(scale * values[i]);
	step = (end - start) / static_cast<float>(count - 1);
	recip_step = 1.0f / step;
}

Regular3Spectrum::~Regular3Spectrum() = default;

float Regular3Spectrum::row(int k, int channel) const
{
	// Clamping lets getValue ask for rows i - 1 to i + 2 at either end of the table.
	return data[3 * std::clamp(k, 0, count - 1) + channel];
}

Vec3<float> Regular3Spectrum::getValue(float wavelength) const
{
	int i = static_cast<int>((wavelength - start) * recip_step);
	if(i <= 0)
		i = 0;
	i = std::min(i, count - 1);
	const float t = (wavelength - (static_cast<float>(i) * step + start)) * recip_step;
	const float t2 = t * t;
	const float t3 = t2 * t;
	// At t = 0 only h00 is non-zero, so the curve passes through the rows; at t = 0.5 the weights
	// are 0.5, 0.5, 0.125 and -0.125.
	const float h00 = 2 * t3 - 3 * t2 + 1;
	const float h01 = -2 * t3 + 3 * t2;
	const float h10 = t3 - 2 * t2 + t;
	const float h11 = t3 - t2;

	float out[3];
	for(int c = 0; c < 3; ++c)
	{
		const float p0 = row(i - 1, c), p1 = row(i, c), p2 = row(i + 1, c), p3 = row(i + 2, c);
		// Slopes are per row, not per nm, which matches t and needs no division by step.
		const double tangents = 0.5 * h10 * (double)(p2 - p0) + 0.5 * h11 * (double)(p3 - p1);
		out[c] = static_cast<float>(h00 * p1 + h01 * p2 + tangents);
	}
	return Vec3<float>(out[0], out[1], out[2]);
}
