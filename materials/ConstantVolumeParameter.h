/*
 * Adapts a plain spectrum to the volume parameter interface, so that a medium can use it as a
 * coefficient without regard to position.
 */
#pragma once

#include "materials/VolumeParameter.h"
#include "spectral/Spectrum.h"
#include "utils/Reference.h"

// A spectrum that is the same at every point of the medium.
class ConstantVolumeParameter final : public VolumeParameter
{
public:
	// Needs a non-null spectrum, since eval and isNearlyUniform go straight to it.
	explicit ConstantVolumeParameter(const Reference<Spectrum>& spectrum_)
	    : spectrum(spectrum_)
	{
	}

	void eval(ThreadContext&, const Vec4f&, const SpectralVector& wavelengths, SpectralVector& out) const override
	{
		spectrum->getValues(wavelengths, out);
	}
	bool isNearlyUniform() const override { return spectrum->isNearlyUniform(); }
	// Holds because eval ignores the position.
	bool isHomogeneous() const override { return true; }

	const Reference<Spectrum>& getSpectrum() const { return spectrum; }

private:
	Reference<Spectrum> spectrum;
};
