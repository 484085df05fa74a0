#include "spectral/RGBSpectrum.h"

#include "spectral/Spectral.h"

#include <algorithm>
#include <cmath>

RGBSpectrum::RGBSpectrum(const Colour3<float>& colour)
    : rgb(colour)
{
	Spectral::reflectanceBins(rgb, bins);
}

void RGBSpectrum::scale(float factor)
{
	rgb *= factor;
	Spectral::reflectanceBins(rgb, bins);
}

float RGBSpectrum::getValueForWavelen(float wavelength) const
{
	return Spectral::spectralReflectance(rgb, wavelength);
}

void RGBSpectrum::getValues(const SpectralVector& wavelengths, SpectralVector& values) const
{
	for(int i = 0; i < 8; ++i)
		values[i] = bins[Spectral::binForWavelen(wavelengths[i])];
}

bool RGBSpectrum::isNearlyUniform() const
{
	const float max_diff = std::max({std::fabs(rgb.r - rgb.g), std::fabs(rgb.r - rgb.b), std::fabs(rgb.g - rgb.b)});
	return (double)max_diff <= (double)(rgb.r + rgb.g + rgb.b) * 0.3333 * (double)0.1f;
}
