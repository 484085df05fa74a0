/*
 * Adapts a plain spectrum to the material parameter interface by passing the wavelengths and the
 * questions about zero and luminance on to it.
 */
#pragma once

#include "materials/SpectrumMatParameter.h"
#include "spectral/Spectrum.h"
#include "utils/Reference.h"

// A spectrum that is the same at every hit; the hit and directions are not read.
class ConstantSpectrumMatParameter final : public SpectrumMatParameter
{
public:
	// Needs a non-null spectrum, because eval, isZero and luminance go straight to it.
	explicit ConstantSpectrumMatParameter(const Reference<Spectrum>& spectrum_)
	    : spectrum(spectrum_)
	{
	}

	void eval(ThreadContext&, const FullHitInfo&, const Material&, const MaterialBinding&, const Vec4f&, const Vec4f&,
	          const SpectralVector& wavelengths, SpectralVector& out) const override
	{
		spectrum->getValues(wavelengths, out);
	}
	bool isZero() const override { return spectrum->isZero(); }
	float luminance() const override { return spectrum->estimateLuminance(); }
	bool isTextureUsedDirectly(unsigned int) const override { return false; }

	// Diffuse and DiffuseTransmitter test for this class by dynamic_cast and accept no other kind
	// as base emission.
	const Reference<Spectrum>& getSpectrum() const { return spectrum; }

private:
	Reference<Spectrum> spectrum;
};
