#pragma once

// Operations on the 8 wavelength lanes of path weights, shared by the path builders and path machines.
#include "spectral/PolarisationVec.h"
#include "spectral/SpectralVector.h"

#include <algorithm>
#include <xmmintrin.h>

namespace LaneOps
{

// The largest lane, as std::max taken from lane 0 upwards gives it: a NaN in lane 0 is the answer, NaNs in
// other lanes are passed over, and of equal lanes the first is kept (which tells -0 from +0).
template <class D>
inline float maxOf(const SpectralArray<D>& v)
{
	// Without NaNs a nonzero maximum is one value whatever the order the lanes meet in; otherwise the
	// lanes are taken in order.
	const __m128 lo = _mm_load_ps(v.e);
	const __m128 hi = _mm_load_ps(v.e + 4);
	const __m128 m4 = _mm_max_ps(hi, lo);
	const __m128 m2 = _mm_max_ps(_mm_movehl_ps(m4, m4), m4);
	const float m = _mm_cvtss_f32(_mm_max_ss(_mm_shuffle_ps(m2, m2, 1), m2));
	if(m != 0.0f && _mm_movemask_ps(_mm_cmpunord_ps(lo, hi)) == 0)
		return m;
	float r = v[0];
	for(int k = 1; k < 8; ++k)
		r = std::max(r, v[k]);
	return r;
}

// True when every lane is zero (of either sign): a NaN lane is not zero.
template <class D>
inline bool allZero(const SpectralArray<D>& v)
{
	const __m128 zero = _mm_setzero_ps();
	const __m128 lo = _mm_cmpeq_ps(_mm_load_ps(v.e), zero);
	const __m128 hi = _mm_cmpeq_ps(_mm_load_ps(v.e + 4), zero);
	return _mm_movemask_ps(_mm_and_ps(lo, hi)) == 0xF;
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
