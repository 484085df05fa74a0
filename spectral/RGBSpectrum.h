#pragma once

#include "spectral/Spectral.h"
#include "spectral/Spectrum.h"
#include "utils/Colour3.h"

#include <cstdint>

// A reflectance spectrum made from an RGB colour by Spectral::spectralReflectance, kept as its values in
// the conversion's bins so that a lookup per wavelength gives the same values. Each thread keeps the last
// values it looked up, keyed on the wavelength set and the table's id (new at construction and at each scale).
class RGBSpectrum final : public Spectrum
{
public:
	explicit RGBSpectrum(const Colour3<float>& colour);

	float getValueForWavelen(float wavelength) const override;
	void getValues(const SpectralVector& wavelengths, SpectralVector& values) const override;
	bool isZero() const override { return rgb.r == 0 && rgb.g == 0 && rgb.b == 0; }
	// True when the channels differ by at most a tenth of their mean.
	bool isNearlyUniform() const override;
	void scale(float factor) override;

	const Colour3<float>& getColour() const { return rgb; }

private:
	Colour3<float> rgb;
	float bins[Spectral::NUM_BINS];
	uint64_t table_id;
};
