/*
 * Declares a phase function that owns two others and forwards to them, weighted by a share the
 * medium supplies at the scattering point.
 */
#pragma once

#include "materials/PhaseFunction.h"

#include <memory>

class AtmosphereMedium;
class RayleighPhaseFunction;
class HenyeyGreensteinPhaseFunction;

// The atmosphere's scattering: Rayleigh and Henyey-Greenstein (g = 0.794) mixed by the medium's local share
// of Rayleigh scattering.
class AtmospherePhaseFunction final : public PhaseFunction
{
public:
	explicit AtmospherePhaseFunction(const AtmosphereMedium* medium);
	// Defined in the source file, where the two owned types are complete enough for unique_ptr to
	// delete them.
	~AtmospherePhaseFunction() override;

	Vec4f sampleDir(const Vec2<float>& u, const Vec4f& pos, const Vec4f& dir, float wavelength) const override;
	float scatterPDF(const Vec4f& pos, const Vec4f& dir_a, const Vec4f& dir_b, float wavelength) const override;
	void evaluate(const Vec4f& pos, const Vec4f& dir_a, const Vec4f& dir_b, const SpectralVector& wavelengths,
	              SpectralVector& out) const override;
	bool wavelengthDependent() const override { return true; }

private:
	// Not owned: the medium owns this object, so the pointer must not be used after the medium is
	// gone.
	const AtmosphereMedium* medium;
	std::unique_ptr<RayleighPhaseFunction> rayleigh;
	std::unique_ptr<HenyeyGreensteinPhaseFunction> hg;
};
