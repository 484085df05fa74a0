#pragma once

#include "materials/PhaseFunction.h"

// Small-particle scattering: density (1 + cos^2) * 3 / (16 pi).
class RayleighPhaseFunction final : public PhaseFunction
{
public:
	// u.x chooses the polar angle (0 gives dir, 1 gives -dir), u.y the azimuth.
	Vec4f sampleDir(const Vec2<float>& u, const Vec4f& pos, const Vec4f& dir, float wavelength) const override;
	float scatterPDF(const Vec4f& pos, const Vec4f& dir_a, const Vec4f& dir_b, float wavelength) const override;
	void evaluate(const Vec4f& pos, const Vec4f& dir_a, const Vec4f& dir_b, const SpectralVector& wavelengths,
	              SpectralVector& out) const override;
	bool wavelengthDependent() const override { return false; }
};
