#pragma once

#include "spectral/Spectrum.h"
#include "utils/Colour3.h"

// A reflectance spectrum made from an RGB colour by Spectral::spectralReflectance.
class RGBSpectrum final : public Spectrum
{
public:
	explicit RGBSpectrum(const Colour3<float>& colour);

	float getValueForWavelen(float wavelength) const override;
	void getValues(const SpectralVector& wavelengths, SpectralVector& values) const override;
	bool isZero() const override { return rgb.r == 0 && rgb.g == 0 && rgb.b == 0; }
	// True when the channels differ by at most a tenth of their mean.
	bool isNearlyUniform() const override;
	void scale(float factor) override { rgb *= factor; }

	const Colour3<float>& getColour() const { return rgb; }

private:
	Colour3<float> rgb;
};
