/*
 * Scatters light evenly over the sphere. scatterPDF and evaluate return the same constant, so
 * value divided by density is 1 for a sampled direction; change both together.
 */
#pragma once

#include "materials/PhaseFunction.h"

// Isotropic scattering: density 1 / (4 pi) in every direction.
class UniformPhaseFunction final : public PhaseFunction
{
public:
	Vec4f sampleDir(const Vec2<float>& u, const Vec4f& pos, const Vec4f& dir, float wavelength) const override;
	float scatterPDF(const Vec4f&, const Vec4f&, const Vec4f&, float) const override { return 0.07957747f; }
	void evaluate(const Vec4f&, const Vec4f&, const Vec4f&, const SpectralVector&, SpectralVector& out) const override
	{
		out.set(0.07957747f);
	}
	bool wavelengthDependent() const override { return false; }
};
