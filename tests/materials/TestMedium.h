/*
 * Models a medium that light crosses without a scattering event: the sampled distance is huge, the
 * chance of passing unscattered is 1 and the coefficients are 0. The three parameters are public,
 * so a test can read or change them after construction.
 */
#pragma once

#include "materials/Medium.h"

// A clear medium of constant index (optionally with a Cauchy term) and uniform transmittance.
class TestMedium final : public Medium
{
public:
	explicit TestMedium(float ior_, float cauchy_b_ = 0, float transmittance_ = 1)
	    : Medium("test_medium", 2, false, false)
	    , ior(ior_)
	    , cauchy_b(cauchy_b_)
	    , trans(transmittance_)
	{
	}
	// Derived from the Cauchy term, so the flag and the coefficient cannot disagree.
	bool dispersive() const override { return cauchy_b != 0; }
	float IOR() const override { return ior; }
	float cauchyBCoeff() const override { return cauchy_b; }
	float sampleDistance(ThreadContext&, const Vec4f&, const Vec4f&, const SpectralVector&, float, float) const override
	{
		return 3.4028235e+38f;
	}
	float distancePDF(ThreadContext&, const Vec4f&, const Vec4f&, const SpectralVector&, float, float) const override
	{
		return 0;
	}
	float probabilityNotScattered(ThreadContext&, const Vec4f&, const Vec4f&, const SpectralVector&,
	                              float) const override
	{
		return 1;
	}
	void transmittance(ThreadContext&, const Vec4f&, const Vec4f&, float, const SpectralVector&,
	                   SpectralVector& out) const override
	{
		// The same value whatever the path length; it does not follow from sigmaT, which stays 0
		// even when this is below 1.
		out.set(trans);
	}
	void sigmaScatter(ThreadContext&, const Vec4f&, const SpectralVector&, SpectralVector& out) const override
	{
		out.set(0);
	}
	float sigmaT(ThreadContext&, const Vec4f&, float) const override { return 0; }
	void sigmaT(ThreadContext&, const Vec4f&, const SpectralVector&, SpectralVector& out) const override { out.set(0); }
	const PhaseFunction* getPhaseFunction() const override { return nullptr; }

	float ior, cauchy_b, trans;
};
