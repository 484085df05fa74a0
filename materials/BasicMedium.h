#pragma once

#include "materials/Medium.h"
#include "materials/VolumeParameter.h"
#include "utils/Reference.h"

#include <memory>

// A medium that absorbs and, with a phase function, scatters; its index of refraction may disperse by
// Cauchy's law (dispersive when the B coefficient is not 0). Absorption and scattering are volume
// parameters; when both are homogeneous every distance query has a closed form, otherwise the medium
// marches along the ray in steps of step_size (at least 1e-5 m) with the trapezoid rule. The march counts
// its steps with an integer and places them in double precision, and never takes more than max_march_steps
// steps of the given size: a longer transmittance stretch uses proportionally longer steps, and distance
// sampling lengthens its step by 0.1% a step after that many steps, so every query ends. Without a phase function the
// medium never scatters. Distance sampling: when scattering varies with wavelength, lane j samples wavelength
// j's extinction; otherwise every lane samples the smallest of the 8. Immutable; shared by all render threads.
class BasicMedium final : public LaneSampledMedium
{
public:
	BasicMedium(const std::string& name, int32_t precedence, float ior, float cauchy_b_coeff,
	            const Reference<VolumeParameter>& absorption, std::unique_ptr<PhaseFunction> phase_function,
	            const Reference<VolumeParameter>& scattering, float step_size);
	~BasicMedium() override;

	bool dispersive() const override { return cauchy_b_coeff != 0.f; }
	float IOR() const override { return ior; }
	float cauchyBCoeff() const override { return cauchy_b_coeff; }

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
	const PhaseFunction* getPhaseFunction() const override { return phase_function.get(); }

	// Writes 8 zeros; never called.
	virtual void emittedSpectralRadiance(SpectralVector& out) const { out.set(0.f); }

	bool isHomogeneous() const { return homogeneous; }
	float getStepSize() const { return step_size; }

	static constexpr uint32_t max_march_steps = 1u << 22;

private:
	struct MarchResult
	{
		SpectralVector tau;        // optical depth to the distance
		SpectralVector extinction; // extinction interpolated at the distance
	};
	// Integrates the extinction (all 8 values, or the sampling lanes) from pos to dist.
	MarchResult march(ThreadContext& context, const Vec4f& pos, const Vec4f& dir, const SpectralVector& wavelengths,
	                  float dist, bool lanes) const;
	// The extinction of the sampling lanes at pos: the 8 values, or their minimum in every lane.
	SpectralVector laneSigma(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths) const;

	float ior;
	float cauchy_b_coeff;
	Reference<VolumeParameter> absorption;
	std::unique_ptr<PhaseFunction> phase_function;
	Reference<VolumeParameter> scattering;
	bool homogeneous;
	float step_size;
};
