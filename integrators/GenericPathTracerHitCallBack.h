#pragma once

#include "geometry/FullHitInfo.h"
#include "spectral/PolarisationVec.h"
#include "spectral/SpectralVector.h"
#include "utils/Vec4f.h"

class ThreadContext;

// Receives every surface hit of a GenericPathTracer walk, on the walk's thread, with the arrival direction
// and the path weight carried to the hit. Anything it shares with other threads it protects itself.
// Never deleted through this interface.
class GenericPathTracerHitCallBack
{
public:
	virtual void hit(const FullHitInfo& hit, const Vec4f& dir, ThreadContext& context,
	                 const SpectralVector& wavelengths, const PolarisationVec& weight) = 0;

protected:
	~GenericPathTracerHitCallBack() = default;
};
