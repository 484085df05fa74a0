#pragma once

#include "materials/Medium.h"

#include <memory>

class SpectrumGraph;
class UniformPhaseFunction;

// The epidermis, the outer layer of skin: a homogeneous medium whose absorption mixes two melanin laws
// (lambda^-3.33 and lambda^-4.75, by the type blend B) in fraction F with the absorption of bloodless skin;
// both clamped to [0, 1]. Scattering follows the dermis law at twice its strength. Tabulated at 150
// wavelengths over 400-700 nm. Isotropic scattering, index 1.4; distances are sampled by the tabulated
// extinctions of the 8 wavelengths.
class Epidermis final : public LaneSampledMedium
{
public:
	Epidermis(const std::string& name, int32_t precedence, double melanin_fraction, double melanin_type_blend);
	~Epidermis() override;

	bool dispersive() const override { return false; }
	float IOR() const override { return 1.4f; }
	float cauchyBCoeff() const override { return 0.f; }

	// Lane j samples the tabulated extinction of wavelength j.
	void laneDistancePDFs(ThreadContext& context, const Vec4f& pos, const Vec4f& dir, const SpectralVector& wavelengths,
	                      float dist, SpectralVector& pdf, SpectralVector& not_scattered) const override;
	float sampleDistanceInLane(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
	                           const SpectralVector& wavelengths, int lane, float u, float max_dist) const override;
	void transmittance(ThreadContext& context, const Vec4f& pos, const Vec4f& dir, float dist,
	                   const SpectralVector& wavelengths, SpectralVector& out) const override;
	void sigmaScatter(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths,
	                  SpectralVector& out) const override;
	float sigmaT(ThreadContext& context, const Vec4f& pos, float wavelength) const override;
	void sigmaT(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths,
	            SpectralVector& out) const override;
	const PhaseFunction* getPhaseFunction() const override;

	double calcSigmaScatter(double wavelength) const;
	double calcSigmaAbsorption(double wavelength) const;
	double sigmaT(double wavelength) const;
	double getMelaninFraction() const { return melanin_fraction; }
	double getMelaninTypeBlend() const { return melanin_type_blend; }

private:
	std::unique_ptr<UniformPhaseFunction> phase_function;
	std::unique_ptr<SpectrumGraph> absorption;
	std::unique_ptr<SpectrumGraph> scattering;
	double melanin_fraction;
	double melanin_type_blend;
};
