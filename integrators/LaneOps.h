#pragma once

// Operations on the 8 wavelength lanes of path weights, shared by the path builders and path machines.
#include "spectral/PolarisationVec.h"
#include "spectral/SpectralVector.h"

#include <algorithm>

namespace LaneOps
{

// The largest lane.
template <class D>
inline float maxOf(const SpectralArray<D>& v)
{
	float m = v[0];
	for(int k = 1; k < 8; ++k)
		m = std::max(m, v[k]);
	return m;
}

// The continuation probability of a path from its weight's largest lane q: 0.5 below 0.5, else min(q, 1).
inline float clampContinuation(float q)
{
	return q < 0.5f ? 0.5f : std::min(q, 1.0f);
}

// A spectral value as a path weight.
inline PolarisationVec toWeight(const SpectralVector& v)
{
	PolarisationVec r;
	for(int k = 0; k < 8; ++k)
		r[k] = v[k];
	return r;
}

// One distance-sampling event of a path that carries lane probabilities (summing to 1) from segment to segment
// (Medium::sampleDistanceByLanes): p holds the event's density, or probability of passing, in each lane.
// Returns the event's density under the lanes' mixture and moves the lanes to each lane's share of the path's
// density so far. The whole path is then sampled from the mean of its wavelengths' path densities, so no
// wavelength's weight exceeds 8 times the weight it would get if sampled by its own extinction.
inline float updateLanes(SpectralVector& lanes, const SpectralVector& p)
{
	SpectralVector share = lanes * p;
	const float q = share.sum();
	if(q > 0)
		lanes = share / q;
	return q;
}

} // namespace LaneOps
