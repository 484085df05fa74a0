#pragma once

#include "materials/Medium.h"

#include <memory>

class AtmospherePhaseFunction;

// The Earth's atmosphere around a sphere of radius 6378135 m: Rayleigh scattering 1112925 / lambda^4 per metre
// thinning as exp(-h / 7994) and aerosol scattering (turbidity - 1) * 1.2162283488739053e-5 thinning as
// exp(-h / 1200), h the altitude above the sphere (0 inside it). No absorption, no refraction. Distances are
// sampled with the 8th wavelength's Rayleigh coefficient in 3000 m steps; transmittance sums 20 sub-steps.
// Immutable; shared by all render threads.
class AtmosphereMedium final : public Medium
{
public:
	AtmosphereMedium(const std::string& name, int32_t precedence, double turbidity, const Vec4f& centre);
	~AtmosphereMedium() override;

	bool dispersive() const override { return false; }
	float IOR() const override { return 1.f; }
	float cauchyBCoeff() const override { return 0.f; }

	float sampleDistance(ThreadContext& context, const Vec4f& pos, const Vec4f& dir, const SpectralVector& wavelengths,
	                     float u, float max_dist) const override;
	// The Rayleigh coefficient of the 8th wavelength at pos times the transmittance to dist: an approximation of
	// the density of sampleDistance (which holds the coefficient constant over 3000 m steps and ignores aerosols).
	float distancePDF(ThreadContext& context, const Vec4f& pos, const Vec4f& dir, const SpectralVector& wavelengths,
	                  float dist, float max_dist) const override;
	float probabilityNotScattered(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
	                              const SpectralVector& wavelengths, float dist) const override;
	void transmittance(ThreadContext& context, const Vec4f& pos, const Vec4f& dir, float dist,
	                   const SpectralVector& wavelengths, SpectralVector& out) const override;
	void sigmaScatter(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths,
	                  SpectralVector& out) const override;
	float sigmaT(ThreadContext& context, const Vec4f& pos, float wavelength) const override;
	void sigmaT(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths,
	            SpectralVector& out) const override;
	const PhaseFunction* getPhaseFunction() const override;

	// Writes 8 zeros; never called.
	virtual void emittedSpectralRadiance(SpectralVector& out) const { out.set(0.f); }

	// Share of Rayleigh scattering in the total at pos.
	double rayleighFraction(float wavelength, const Vec4f& pos) const;
	// Rayleigh scattering alone at pos.
	double sigmaScatter(float wavelength, const Vec4f& pos) const;
	double averageSigmaScatter(float wavelength, const Vec4f& pos) const;

	double altitude(const Vec4f& pos) const;
	static double rayleigh(float wavelength, double altitude);
	double aerosol(double altitude) const;

	static constexpr double earth_radius = 6378135.0;

private:
	Vec4f centre;
	std::unique_ptr<AtmospherePhaseFunction> phase_function;
	double turbidity;
	double aerosol_coeff;
};
