#pragma once

#include "materials/Medium.h"

#include <memory>

class SpectrumGraph;
class UniformPhaseFunction;

// The dermis, the blood-carrying layer of skin: a homogeneous medium whose absorption mixes two hemoglobin
// forms (fraction H, clamped to [0, 1]) with the absorption of bloodless skin, and whose scattering follows a
// power law. The coefficients are tabulated at 150 wavelengths over 400-700 nm at construction. Isotropic
// scattering, index 1.4; distances are sampled by the tabulated extinctions of the 8 wavelengths.
class Dermis final : public LaneSampledMedium
{
public:
	Dermis(const std::string& name, int32_t precedence, double hemoglobin_fraction);
	~Dermis() override;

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
	// From the models at the wavelength, not the tables.
	float sigmaT(ThreadContext& context, const Vec4f& pos, float wavelength) const override;
	void sigmaT(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths,
	            SpectralVector& out) const override;
	const PhaseFunction* getPhaseFunction() const override;

	double calcSigmaScatter(double wavelength) const;
	double calcSigmaAbsorption(double wavelength) const;
	double sigmaT(double wavelength) const;
	double getHemoglobinFraction() const { return hemoglobin_fraction; }

	// Absorption (per metre) of skin without blood or melanin.
	static double sigmaABaseline(double wavelength);

private:
	double hemoglobin_fraction;
	std::unique_ptr<SpectrumGraph> hemoglobin_1;
	std::unique_ptr<SpectrumGraph> hemoglobin_2;
	std::unique_ptr<SpectrumGraph> absorption;
	std::unique_ptr<SpectrumGraph> scattering;
	std::unique_ptr<UniformPhaseFunction> phase_function;
};
