#pragma once

#include "materials/spectral/SpectralVector.h"
#include "utils/Vec2.h"

// Helpers shared by the path builders and the scene's emitter set-up.
class PathTracingUtils
{
public:
	// The 8 wavelengths of a path from two uniform numbers: the eighth uniform over 400 to 700 nm (from u.x),
	// the first seven stratified over the same range with the common jitter 300/7 * u.y.
	static void sampleWavelengths(const Vec2<float>& u, SpectralVector& wavelengths);
};
