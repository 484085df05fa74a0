#include "spectral/RGBSpectrum.h"

#include "spectral/Spectral.h"

#include <algorithm>
#include <cmath>

RGBSpectrum::RGBSpectrum(const Colour3<float>& colour)
    : rgb(colour)
{
}

float RGBSpectrum::getValueForWavelen(float wavelength) const
{
	return Spectral::spectralReflectance(rgb, wavelength);
}

void RGBSpectrum::getValues(const SpectralVector& wavelengths, SpectralVector& values) const
{
	Spectral::spectralReflectance(rgb, wavelengths, values);
}

bool RGBSpectrum::isNearlyUniform() const
{
	const float max_diff = std::max({std::fabs(rgb.r - rgb.g), std::fabs(rgb.r - rgb.b), std::fabs(rgb.g - rgb.b)});
	return (double)max_diff <= (double)(rgb.r + rgb.g + rgb.b) * 0.3333 * (double)0.1f;
}
