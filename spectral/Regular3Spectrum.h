#pragma once

#include "utils/RefCounted.h"
#include "utils/Vec3.h"

#include <vector>

// A curve of three values per wavelength, tabulated at count regularly spaced wavelengths from
// start to end and read with cubic (Catmull-Rom) interpolation. Outside the rows that the
// interpolation needs, the nearest existing row is used.
class Regular3Spectrum final : public RefCounted
{
public:
	// values holds 3 * count doubles, row k at wavelength start + k * step; each is scaled and
	// rounded to float. count must be at least 2.
	Regular3Spectrum(float start, float end, int count, const double* values, float scale);
	~Regular3Spectrum() override;

	Vec3<float> getValue(float wavelength) const;

	int getCount() const { return count; }

private:
	float row(int k, int channel) const;

	float start;
	float end;
	float step;
	float recip_step;
	int count;
	std::vector<float> data;
};
