#pragma once

#include <cstdint>

// A photometric amount prescribed for a material's emission: measure 0 none, 1 luminous flux,
// 2 luminous intensity, 3 luminance, 4 luminous emittance.
class EmitterScale
{
public:
	enum Measure
	{
		NONE = 0,
		LUMINOUS_FLUX = 1,
		LUMINOUS_INTENSITY = 2,
		LUMINANCE = 3,
		LUMINOUS_EMITTANCE = 4
	};

	int32_t measure = NONE;
	double value = 1.0;
};
