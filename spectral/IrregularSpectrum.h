#pragma once

#include "spectral/Spectrum.h"

#include <utility>
#include <vector>

// (wavelength, value) pairs in ascending wavelength order (not sorted here), read by linear
// interpolation. At or below the first wavelength, and above the last, the value is 0.
class IrregularSpectrum final : public Spectrum
{
public:
	IrregularSpectrum();
	IrregularSpectrum(const double* wavelengths, const double* values, int n);

	void addValue(float wavelength, float value) { pairs.emplace_back(wavelength, value); }

	float getValueForWavelen(float wavelength) const override;
	void getValues(const SpectralVector& wavelengths, SpectralVector& values) const override;
	bool isZero() const override { return false; }
	void scale(float factor) override;

	const std::vector<std::pair<float, float>>& getPairs() const { return pairs; }

private:
	std::vector<std::pair<float, float>> pairs;
};
