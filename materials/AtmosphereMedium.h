#pragma once

#include "materials/Medium.h"

#include <memory>

class AtmospherePhaseFunction;

// The Earth's atmosphere around a sphere of radius 6378135 m: Rayleigh scattering 1112925 / lambda^4 per metre
// thinning as exp(-h / 7994) and aerosol scattering (turbidity - 1) * 1.2162283488739053e-5 thinning as
// exp(-h / 1200), h the altitude above the sphere (0 inside it); a turbidity below 1 counts as 1. No absorption,
// no refraction. Along a ray the two altitude profiles are integrated in closed form between nodes spaced
// profile_step (more at great heights), with the altitude linear between nodes; transmittance, distance
// sampling and its density all rest on that one optical depth, so they agree exactly. Lane j samples
// wavelength j's extinction, aerosols included. Immutable; shared by all render threads.
class AtmosphereMedium final : public LaneSampledMedium
{
public:
	AtmosphereMedium(const std::string& name, int32_t precedence, double turbidity, const Vec4f& centre);
	~AtmosphereMedium() override;

	bool dispersive() const override { return false; }
	float IOR() const override { return 1.f; }
	float cauchyBCoeff() const override { return 0.f; }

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
	// Node spacing of the optical-depth integration near the ground (metres); above 10 km it grows with altitude.
	static constexpr double profile_step = 2000.0;
	// Above this altitude, on a rising ray, the atmosphere counts as empty.
	static constexpr double top_altitude = 300000.0;

	// Rayleigh and aerosol profile integrals from pos to dist along dir: the optical depth of wavelength l is
	// rayleigh(l, 0) * rayleigh_depth + aerosol(0) * aerosol_depth.
	struct Depth
	{
		double rayleigh_depth, aerosol_depth;     // integrals of the two profiles
		double rayleigh_profile, aerosol_profile; // the profiles at dist
	};
	Depth depth(const Vec4f& pos, const Vec4f& dir, double dist) const;

private:
	Vec4f centre;
	std::unique_ptr<AtmospherePhaseFunction> phase_function;
	double turbidity;
	double aerosol_coeff;
};
