#pragma once

#include "spectral/SpectralVector.h"
#include "utils/RefCounted.h"

// A function of wavelength (nm), shared by reference count and evaluated at the 8 wavelengths
// of a path sample. Evaluations are const and lock-free; only scale() changes a spectrum, and
// only while its owner builds it.
class Spectrum : public RefCounted
{
public:
	~Spectrum() override;

	virtual float getValueForWavelen(float wavelength) const = 0;
	// values[i] = value at wavelengths[i], i = 0..7.
	virtual void getValues(const SpectralVector& wavelengths, SpectralVector& values) const = 0;
	// Luminance (cd/m^2) of the spectrum read as spectral radiance, from 200 samples over 400-700 nm.
	virtual float estimateLuminance() const;
	virtual bool isZero() const = 0;
	virtual bool isUniform() const { return false; }
	virtual bool isNearlyUniform() const { return false; }
	virtual void scale(float factor) = 0;

	// Luminance estimate of one 8-wavelength sample of spectral radiance values.
	static float estimateLuminance(const SpectralVector& wavelengths, const SpectralVector& values);
};
