#pragma once

#include "spectral/Spectrum.h"

// Planck's law of a black body at the temperature (kelvin), times gain.
class BlackBodySpectrum final : public Spectrum
{
public:
	BlackBodySpectrum(float temperature_, float gain_)
	    : temperature(temperature_)
	    , gain(gain_)
	{
	}

	float getValueForWavelen(float wavelength) const override;
	void getValues(const SpectralVector& wavelengths, SpectralVector& values) const override;
	bool isZero() const override { return gain == 0; }
	void scale(float factor) override { gain *= factor; }

private:
	float temperature;
	float gain;
};
