/*
 * Supplies the default lane operations of a medium and the equal mixture of 8 wavelength lanes. A
 * plain medium builds its lane answers from its whole-ray operations; a LaneSampledMedium goes the
 * other way and builds the whole-ray operations from its lanes. Sampling and density describe the
 * same distribution, so a change to how a lane is picked or sampled needs a matching change in the
 * densities.
 */
#include "materials/Medium.h"

#include "materials/PhaseFunction.h"

#include <algorithm>
#include <cassert>

void Medium::phaseFunctionTimesScatteringCoeff(ThreadContext& context, const Vec4f& pos, const Vec4f& dir_a,
                                               const Vec4f& dir_b, const SpectralVector& wavelengths,
                                               SpectralVector& out) const
{
	const PhaseFunction* phase = getPhaseFunction();
	assert(phase);
	// evaluate writes out, which the scattering coefficient then scales per wavelength, so it has
	// to run first.
	phase->evaluate(pos, dir_a, dir_b, wavelengths, out);
	SpectralVector s;
	sigmaScatter(context, pos, wavelengths, s);
	out *= s;
}

// Gives all 8 lanes the one plain answer. A LaneSampledMedium has to override this: its
// distancePDF calls back here, and the two would otherwise recurse without end.
void Medium::laneDistancePDFs(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
                              const SpectralVector& wavelengths, float dist, SpectralVector& pdf,
                              SpectralVector& not_scattered) const
{
	pdf.set(distancePDF(context, pos, dir, wavelengths, dist, dist));
	not_scattered.set(probabilityNotScattered(context, pos, dir, wavelengths, dist));
}

float Medium::sampleDistanceInLane(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
                                   const SpectralVector& wavelengths, int, float u, float max_dist) const
{
	return sampleDistance(context, pos, dir, wavelengths, u, max_dist);
}

// Walks the shares as a running sum, then stretches the chosen share back to [0, 1), so one random
// number serves twice. With eight shares of 0.125 and u = 0.3, lane 2 covers 0.25 to 0.375 and u
// becomes 0.05 / 0.125 = 0.4. The upper clamp keeps u below 1, where the log(1 - u) of
// constant-extinction sampling would be infinite.
int Medium::pickLane(float& u, const SpectralVector& lane_probs)
{
	float start = 0;
	int last = -1;
	for(int j = 0; j < 8; ++j)
	{
		// Written as a negation so that a NaN share is skipped along with zero and negative ones.
		if(!(lane_probs[j] > 0))
			continue;
		last = j;
		const float end = start + lane_probs[j];
		if(u < end)
			break;
		start = end;
	}
	// No positive share: the 8th lane, u as it is.
	if(last < 0)
		return 7;
	// Rounding may leave u past the last share: it falls in the last lane.
	u = std::min(std::max((u - start) / lane_probs[last], 0.f), 0.99999994f);
	return last;
}

float Medium::sampleDistanceByLanes(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
                                    const SpectralVector& wavelengths, float u, float max_dist,
                                    const SpectralVector& lane_probs) const
{
	// Equal lanes: u maps to the distance directly.
	if(!scatteringVariesWithWavelength)
		return sampleDistanceInLane(context, pos, dir, wavelengths, 0, u, max_dist);
	const int lane = pickLane(u, lane_probs);
	return sampleDistanceInLane(context, pos, dir, wavelengths, lane, u, max_dist);
}

float LaneSampledMedium::sampleDistance(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
                                        const SpectralVector& wavelengths, float u, float max_dist) const
{
	// 0.125 is 1/8 for each lane and has to match the weight in the two means below.
	return sampleDistanceByLanes(context, pos, dir, wavelengths, u, max_dist, SpectralVector::filled(0.125f));
}

float LaneSampledMedium::distancePDF(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
                                     const SpectralVector& wavelengths, float dist, float) const
{
	SpectralVector pdf, not_scattered;
	laneDistancePDFs(context, pos, dir, wavelengths, dist, pdf, not_scattered);
	return pdf.sum() * 0.125f;
}

float LaneSampledMedium::probabilityNotScattered(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
                                                 const SpectralVector& wavelengths, float dist) const
{
	SpectralVector pdf, not_scattered;
	laneDistancePDFs(context, pos, dir, wavelengths, dist, pdf, not_scattered);
	return not_scattered.sum() * 0.125f;
}

void LaneSampledMedium::constantExtinctionLanePDFs(float dist, const SpectralVector& sigma, SpectralVector& pdf,
                                                   SpectralVector& not_scattered)
{
	for(int j = 0; j < 8; ++j)
	{
		// With sigma 2 and dist 0.5 the ray passes with probability exp(-1) = 0.368, and the
		// density is 0.368 * 2 = 0.736.
		not_scattered[j] = probabilityNotScatteredConstantExtinction(dist, sigma[j]);
		pdf[j] = not_scattered[j] * sigma[j];
	}
}

void LaneSampledMedium::homogeneousLanePDFs(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths,
                                            float dist, SpectralVector& pdf, SpectralVector& not_scattered) const
{
	SpectralVector sigma;
	sigmaT(context, pos, wavelengths, sigma);
	constantExtinctionLanePDFs(dist, sigma, pdf, not_scattered);
}

float LaneSampledMedium::homogeneousLaneDistance(ThreadContext& context, const Vec4f& pos,
                                                 const SpectralVector& wavelengths, int lane, float u) const
{
	SpectralVector sigma;
	sigmaT(context, pos, wavelengths, sigma);
	// Inverts the pass probability for the sigma that homogeneousLanePDFs uses in this lane: u =
	// 0.5 and sigma = 2 give 0.693 / 2 = 0.347.
	return sampleDistanceConstantExtinction(u, sigma[lane]);
}
