/*
 * Looks up XYZ values by wavelength in a regularly spaced spectrum that the constructor builds
 * from a 64-entry table over 380 to 720.
 */
#include "materials/SingleFreq.h"

#include <algorithm>

SingleFreq::SingleFreq()
    : xyz_curves(buildXYZ2DegRegular3Spectrum())
{
}

SingleFreq::~SingleFreq() = default;

Reference<Regular3Spectrum> SingleFreq::buildXYZ2DegRegular3Spectrum()
{
	return Reference<Regular3Spectrum>(new Regular3Spectrum(380.f, 720.f, 64, &reduced_xyz_data[0][0], 1.0f));
}

// The shared instance must exist before this call; negative components become 0.
Vec3<float> SingleFreq::getXYZ_CIE_2DegForWavelenOld(float wavelength)
{
	const Vec3<float> v = instance->xyz_curves->getValue(wavelength);
	return Vec3<float>(std::max(v.x, 0.f), std::max(v.y, 0.f), std::max(v.z, 0.f));
}
