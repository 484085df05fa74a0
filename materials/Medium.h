#pragma once

#include "spectral/SpectralVector.h"
#include "utils/Vec4f.h"

#include <cmath>
#include <cstdint>
#include <string>

class ThreadContext;
class PhaseFunction;

// A participating medium: the inside of a closed surface, or (VoidMedium) the space outside every surface.
// Answers the distance-sampling, transmittance and coefficient queries of a ray crossing it. pos is a point
// (w = 1), dir a unit direction (w = 0), wavelengths the sample's 8 wavelengths in nm. Immutable after
// construction and shared read-only by all render threads; materials, media lists and builders hold plain
// pointers and never delete it.
class Medium
{
public:
	Medium(const std::string& name_, int32_t precedence_, bool is_void, bool scattering_varies_with_wavelength)
	    : name(name_)
	    , precedence(precedence_)
	    , isVoid(is_void)
	    , scatteringVariesWithWavelength(scattering_varies_with_wavelength)
	{
	}
	virtual ~Medium() {}

	virtual bool dispersive() const = 0;
	// For a dispersive medium the constant term of its Cauchy law.
	virtual float IOR() const = 0;
	virtual float cauchyBCoeff() const = 0;

	// Distance along dir at which the ray scatters, from one uniform u in [0, 1); max_dist is the distance to
	// the next surface. 3.4028235e+38 means no scattering. distancePDF and probabilityNotScattered are the
	// density of this sampling and its probability of passing dist.
	virtual float sampleDistance(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
	                             const SpectralVector& wavelengths, float u, float max_dist) const = 0;
	virtual float distancePDF(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
	                          const SpectralVector& wavelengths, float dist, float max_dist) const = 0;
	// Probability that sampleDistance returns a value beyond dist.
	virtual float probabilityNotScattered(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
	                                      const SpectralVector& wavelengths, float dist) const = 0;
	virtual void transmittance(ThreadContext& context, const Vec4f& pos, const Vec4f& dir, float dist,
	                           const SpectralVector& wavelengths, SpectralVector& out) const = 0;
	virtual void sigmaScatter(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths,
	                          SpectralVector& out) const = 0;
	virtual float sigmaT(ThreadContext& context, const Vec4f& pos, float wavelength) const = 0;
	virtual void sigmaT(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths,
	                    SpectralVector& out) const = 0;
	// Null when the medium does not scatter.
	virtual const PhaseFunction* getPhaseFunction() const = 0;

	// transmittance, probabilityNotScattered and getPhaseFunction as the path builders ask them at every
	// segment: the void medium's answers (1, 1, null) without a virtual call.
	void segmentTransmittance(ThreadContext& context, const Vec4f& pos, const Vec4f& dir, float dist,
	                          const SpectralVector& wavelengths, SpectralVector& out) const
	{
		if(isVoid)
			out.set(1.0f);
		else
			transmittance(context, pos, dir, dist, wavelengths, out);
	}
	float segmentProbabilityNotScattered(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
	                                     const SpectralVector& wavelengths, float dist) const
	{
		return isVoid ? 1.0f : probabilityNotScattered(context, pos, dir, wavelengths, dist);
	}
	const PhaseFunction* segmentPhaseFunction() const { return isVoid ? nullptr : getPhaseFunction(); }

	// Distance sampling by wavelength lane. Lane j samples with the extinction of wavelength j, so that the
	// weights it gives the other wavelengths stay bounded when their densities are combined. A medium whose
	// sampling is the same for every wavelength answers every lane with its plain operations (these defaults).
	// laneDistancePDFs gives, per lane, the density of sampling dist and the probability of passing it.
	virtual void laneDistancePDFs(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
	                              const SpectralVector& wavelengths, float dist, SpectralVector& pdf,
	                              SpectralVector& not_scattered) const;
	virtual float sampleDistanceInLane(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
	                                   const SpectralVector& wavelengths, int lane, float u, float max_dist) const;
	// Samples the mixture of the lanes with the given lane probabilities (summing to 1); its density is
	// sum_j lane_probs[j] * pdf[j] of laneDistancePDFs. u picks the lane and then the distance, unless the lanes
	// are all equal (scatteringVariesWithWavelength false).
	float sampleDistanceByLanes(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
	                            const SpectralVector& wavelengths, float u, float max_dist,
	                            const SpectralVector& lane_probs) const;
	// Chooses the lane whose share of [0, 1) holds u and rescales u to [0, 1) within it.
	static int pickLane(float& u, const SpectralVector& lane_probs);

	// Phase function value times the scattering coefficient; only for media with a phase function.
	void phaseFunctionTimesScatteringCoeff(ThreadContext& context, const Vec4f& pos, const Vec4f& dir_a,
	                                       const Vec4f& dir_b, const SpectralVector& wavelengths,
	                                       SpectralVector& out) const;

	// Helpers for a constant extinction coefficient sigma (single precision).
	static float sampleDistanceConstantExtinction(float u, float sigma) { return -std::log(1 - u) / sigma; }
	static float distancePDFConstantExtinction(float dist, float sigma) { return std::exp(-dist * sigma) * sigma; }
	static float probabilityNotScatteredConstantExtinction(float dist, float sigma) { return std::exp(-dist * sigma); }

	const std::string& getName() const { return name; }
	int32_t getPrecedence() const { return precedence; }

	std::string name;
	int32_t precedence;
	// Only the void medium (VoidMedium): no scattering, no absorption.
	bool isVoid;
	// Distance sampling combines the lanes of the 8 wavelengths; otherwise every lane samples the smallest
	// extinction.
	bool scatteringVariesWithWavelength;
};

// A medium whose distance sampling is the equal mixture of its lanes: sampleDistance picks a lane with u,
// distancePDF and probabilityNotScattered are the means over the lanes. Path builders that carry their own
// lane probabilities use the lane operations directly.
class LaneSampledMedium : public Medium
{
public:
	using Medium::Medium;

	float sampleDistance(ThreadContext& context, const Vec4f& pos, const Vec4f& dir, const SpectralVector& wavelengths,
	                     float u, float max_dist) const final;
	float distancePDF(ThreadContext& context, const Vec4f& pos, const Vec4f& dir, const SpectralVector& wavelengths,
	                  float dist, float max_dist) const final;
	float probabilityNotScattered(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
	                              const SpectralVector& wavelengths, float dist) const final;

	void laneDistancePDFs(ThreadContext& context, const Vec4f& pos, const Vec4f& dir, const SpectralVector& wavelengths,
	                      float dist, SpectralVector& pdf, SpectralVector& not_scattered) const override = 0;
	float sampleDistanceInLane(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
	                           const SpectralVector& wavelengths, int lane, float u, float max_dist) const override = 0;

	// Per-lane answers for constant extinction sigma[j] in lane j.
	static void constantExtinctionLanePDFs(float dist, const SpectralVector& sigma, SpectralVector& pdf,
	                                       SpectralVector& not_scattered);

protected:
	// The lanes of a homogeneous medium whose lane j samples the extinction (sigmaT) of wavelength j at pos.
	void homogeneousLanePDFs(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths, float dist,
	                         SpectralVector& pdf, SpectralVector& not_scattered) const;
	float homogeneousLaneDistance(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths, int lane,
	                              float u) const;
};
