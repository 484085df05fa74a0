#pragma once

#include "spectral/Spectrum.h"

// peak value on [low, high] (inclusive), base value elsewhere.
class PeakSpectrum final : public Spectrum
{
public:
	PeakSpectrum(float low_, float high_, float peak_value_, float base_value_)
	    : low(low_)
	    , high(high_)
	    , peak_value(peak_value_)
	    , base_value(base_value_)
	{
	}

	float getValueForWavelen(float w) const override { return (low <= w && w <= high) ? peak_value : base_value; }
	void getValues(const SpectralVector& wavelengths, SpectralVector& values) const override
	{
		for(int i = 0; i < 8; ++i)
			values[i] = getValueForWavelen(wavelengths[i]);
	}
	bool isZero() const override { return false; }
	// Scales the peak only; the base value stays.
	void scale(float factor) override { peak_value *= factor; }

private:
	float low;
	float high;
	float peak_value;
	float base_value;
};
