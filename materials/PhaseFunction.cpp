/*
 * Exercises Henyey-Greenstein sampling and density evaluation with a fixed random seed, discarding
 * the results.
 */
#include "materials/PhaseFunction.h"

#include "materials/HenyeyGreensteinPhaseFunction.h"
#include "spectral/UniformSpectrum.h"
#include "utils/MTwister.h"

void PhaseFunction::test()
{
	const HenyeyGreensteinPhaseFunction hg(Reference<Spectrum>(new UniformSpectrum(0.6f)));
	MTwister rng(1);
	const Vec4f pos(0, 0, 0, 1), dir(0, 0, 1, 0), fixed(0, 1, 0, 0);
	for(int i = 0; i < 100000; ++i)
	{
		// Drawn in its own statement because argument evaluation order is unspecified, which could
		// swap the two numbers.
		const float u = rng.unitRandom();
		const Vec4f d = hg.sampleDir(Vec2<float>(u, rng.unitRandom()), pos, dir, 500.f);
		hg.scatterPDF(pos, dir, d, 500.f);
		hg.scatterPDF(pos, dir, fixed, 500.f);
	}
}
