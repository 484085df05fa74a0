#include "spectral/RGBSpectrum.h"

#include "spectral/Spectral.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// The bins of the last wavelength set this thread looked up, keyed on its bits: a path keeps its 8 wavelengths,
// so the lookups along one path convert them once. All-zero is a valid entry (wavelength 0 is in bin 0).
struct BinCache
{
	uint32_t key[8];
	uint8_t bins[8];
};
thread_local BinCache bin_cache;

// The 8 bins, one a byte (bin of wavelength i in byte i).
uint64_t binsForWavelengths(const SpectralVector& wavelengths)
{
	static_assert(sizeof(bin_cache.key) == sizeof(SpectralVector));
	BinCache& c = bin_cache;
	if(std::memcmp(c.key, &wavelengths, sizeof(c.key)) != 0)
	{
		std::memcpy(c.key, &wavelengths, sizeof(c.key));
		for(int i = 0; i < 8; ++i)
			c.bins[i] = (uint8_t)Spectral::binForWavelen(wavelengths[i]);
	}
	uint64_t packed;
	std::memcpy(&packed, c.bins, sizeof(packed));
	return packed;
}
} // namespace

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
	const uint64_t b = binsForWavelengths(wavelengths);
#pragma GCC unroll 8
	for(int i = 0; i < 8; ++i)
		values[i] = bins[(b >> (8 * i)) & 0xFF];
}

bool RGBSpectrum::isNearlyUniform() const
{
	const float max_diff = std::max({std::fabs(rgb.r - rgb.g), std::fabs(rgb.r - rgb.b), std::fabs(rgb.g - rgb.b)});
	return (double)max_diff <= (double)(rgb.r + rgb.g + rgb.b) * 0.3333 * (double)0.1f;
}
