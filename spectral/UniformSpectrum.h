/*
 * Answers each query from one stored number, ignoring the wavelengths passed in. Scaling changes
 * that number in place, and nothing derived from it is cached.
 */
#pragma once

#include "spectral/Spectrum.h"

// The same value at every wavelength.
class UniformSpectrum final : public Spectrum
{
public:
	explicit UniformSpectrum(float value_)
	    : value(value_)
	{
	}

	float getValueForWavelen(float) const override { return value; }
	void getValues(const SpectralVector&, SpectralVector& values) const override { values.set(value); }
	// Follows the current value, so a spectrum scaled by 0 reports zero from then on.
	bool isZero() const override { return value == 0; }
	bool isUniform() const override { return true; }
	bool isNearlyUniform() const override { return true; }
	void scale(float factor) override { value *= factor; }

	float getValue() const { return value; }

private:
	float value;
};
