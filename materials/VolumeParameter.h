#pragma once

#include "spectral/SpectralVector.h"
#include "utils/RefCounted.h"
#include "utils/Vec4f.h"

class ThreadContext;

// Eight spectral values at a point inside a medium (absorption, scattering coefficients). Immutable, shared
// through Reference, evaluated concurrently.
class VolumeParameter : public RefCounted
{
public:
	~VolumeParameter() override {}

	// pos has w = 1.
	virtual void eval(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths,
	                  SpectralVector& out) const = 0;
	// Nearly the same value at all wavelengths.
	virtual bool isNearlyUniform() const = 0;
	// The same value at every position.
	virtual bool isHomogeneous() const = 0;
};
