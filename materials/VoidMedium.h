/*
 * Stands for empty space as a medium. The answers have to agree with one another: the sampled
 * distance is the largest float, the chance of passing unscattered is 1 and the coefficients are
 * 0. A path through it therefore keeps its full weight.
 */
#pragma once

#include "materials/Medium.h"

// The space outside every surface: no scattering, no absorption, index 1. Name "void_medium", precedence 1.
// Every answer is independent of its arguments.
class VoidMedium final : public Medium
{
public:
	VoidMedium()
	    : Medium("void_medium", 1, true, false)
	{
	}

	bool dispersive() const override { return false; }
	float IOR() const override { return 1.0f; }
	float cauchyBCoeff() const override { return 0.0f; }
	float sampleDistance(ThreadContext&, const Vec4f&, const Vec4f&, const SpectralVector&, float, float) const override
	{
		// Lies beyond a surface at any ordinary distance, so the surface is reached first.
		return 3.4028235e+38f;
	}
	float distancePDF(ThreadContext&, const Vec4f&, const Vec4f&, const SpectralVector&, float, float) const override
	{
		// Zero density goes with the certainty of not scattering below.
		return 0.0f;
	}
	float probabilityNotScattered(ThreadContext&, const Vec4f&, const Vec4f&, const SpectralVector&,
	                              float) const override
	{
		return 1.0f;
	}
	void transmittance(ThreadContext&, const Vec4f&, const Vec4f&, float, const SpectralVector&,
	                   SpectralVector& out) const override
	{
		out.set(1.0f);
	}
	void sigmaScatter(ThreadContext&, const Vec4f&, const SpectralVector&, SpectralVector& out) const override
	{
		out.set(0.0f);
	}
	float sigmaT(ThreadContext&, const Vec4f&, float) const override { return 0.0f; }
	void sigmaT(ThreadContext&, const Vec4f&, const SpectralVector&, SpectralVector& out) const override
	{
		out.set(0.0f);
	}
	// There is no scattering to describe, so code that asks for the phase function must handle
	// null.
	const PhaseFunction* getPhaseFunction() const override { return nullptr; }

	// Writes 8 zeros; never called.
	virtual void emittedSpectralRadiance(SpectralVector& out) const { out.set(0.0f); }
};
