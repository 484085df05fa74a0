/*
 * Evaluates the black body formula for wavelengths given in nanometres. The eight-value form calls
 * the scalar one per entry, so both give the same results.
 */
#include "spectral/BlackBodySpectrum.h"

#include <cmath>

float BlackBodySpectrum::getValueForWavelen(float wavelength) const
{
	const float lambda = wavelength * 1e-9f; // metres
	const double a = 1.1909105890872131e-16 * std::pow((double)lambda, -5.0);
	const double b = std::exp((double)(0.0143843f / (lambda * temperature)));
	return static_cast<float>(a / (b - 1)) * gain;
}

void BlackBodySpectrum::getValues(const SpectralVector& wavelengths, SpectralVector& values) const
{
	for(int i = 0; i < 8; ++i)
		values[i] = getValueForWavelen(wavelengths[i]);
}
