#pragma once

#include "materials/PhaseFunction.h"
#include "spectral/Spectrum.h"
#include "utils/Reference.h"

// A forward (g > 0) or backward (g < 0) scattering lobe whose asymmetry g may vary with wavelength; g is
// clamped to [-0.999, 0.999] so the density stays finite.
class HenyeyGreensteinPhaseFunction final : public PhaseFunction
{
public:
	explicit HenyeyGreensteinPhaseFunction(const Reference<Spectrum>& g);
	~HenyeyGreensteinPhaseFunction() override;

	// u.y chooses the polar angle, u.x the azimuth.
	Vec4f sampleDir(const Vec2<float>& u, const Vec4f& pos, const Vec4f& dir, float wavelength) const override;
	float scatterPDF(const Vec4f& pos, const Vec4f& dir_a, const Vec4f& dir_b, float wavelength) const override;
	void evaluate(const Vec4f& pos, const Vec4f& dir_a, const Vec4f& dir_b, const SpectralVector& wavelengths,
	              SpectralVector& out) const override;
	bool wavelengthDependent() const override { return !g_spectrum->isUniform(); }

	// The density for asymmetry g and cos theta c.
	static float density(float g, float c);

private:
	Reference<Spectrum> g_spectrum;
};
