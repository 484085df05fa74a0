#include "materials/Medium.h"

#include "materials/PhaseFunction.h"

#include <cassert>

void Medium::phaseFunctionTimesScatteringCoeff(ThreadContext& context, const Vec4f& pos, const Vec4f& dir_a,
                                               const Vec4f& dir_b, const SpectralVector& wavelengths,
                                               SpectralVector& out) const
{
	const PhaseFunction* phase = getPhaseFunction();
	assert(phase);
	phase->evaluate(pos, dir_a, dir_b, wavelengths, out);
	SpectralVector s;
	sigmaScatter(context, pos, wavelengths, s);
	out *= s;
}
