/*
 * Estimates luminance by weighting spectral values with the CIE y curve from SingleFreq, averaging
 * over the samples and multiplying by band width and efficacy. Sums run in double and are narrowed
 * at the end.
 */
#include "spectral/Spectrum.h"

#include "spectral/SingleFreq.h"

namespace
{
// Luminous efficacy (lm/W) and the 300 nm band in metres.
constexpr double efficacy = 683.002;
constexpr double band_width = 3.0000000000000004e-7;
} // namespace

Spectrum::~Spectrum() = default;

float Spectrum::estimateLuminance() const
{
	double sum = 0;
	for(int i = 0; i < 200; ++i)
	{
		// Samples sit at the start of 1.5 nm steps: 400, 401.5, up to 698.5.
		const float wavelength = static_cast<float>(400.0 + i * 300.0 / 200.0);
		sum += (double)SingleFreq::getXYZ_CIE_2DegForWavelen(wavelength).y * (double)getValueForWavelen(wavelength);
	}
	return static_cast<float>(sum * efficacy * band_width / 200);
}

float Spectrum::estimateLuminance(const SpectralVector& wavelengths, const SpectralVector& values)
{
	double sum = 0;
	for(int i = 0; i < 8; ++i)
		sum += (double)SingleFreq::getXYZ_CIE_2DegForWavelen(wavelengths[i]).y * (double)values[i];
	// Each of the eight samples stands for an eighth of the band, wherever its wavelength lies.
	return static_cast<float>(sum * efficacy * band_width * 0.125);
}
