#pragma once

#include "materials/VolumeParameter.h"
#include "spectral/SpectralVector.h"
#include "utils/Vec4f.h"

#include <cmath>

namespace media_test
{

// The 8 wavelengths of a path sample spread over 400-700 nm.
inline SpectralVector wavelengths()
{
	SpectralVector w;
	for(int i = 0; i < 8; ++i)
		w[i] = 400.f + 300.f * (i + 0.5f) / 8.f;
	return w;
}

// a + b * x at every wavelength: an inhomogeneous parameter with a known optical depth.
class RampVolumeParameter final : public VolumeParameter
{
public:
	RampVolumeParameter(float a_, float b_)
	    : a(a_)
	    , b(b_)
	{
	}
	void eval(ThreadContext&, const Vec4f& pos, const SpectralVector&, SpectralVector& out) const override
	{
		out.set(a + b * pos[0]);
	}
	bool isNearlyUniform() const override { return true; }
	bool isHomogeneous() const override { return false; }

private:
	float a, b;
};

// A constant declared inhomogeneous, so media march it.
class MarchedConstant final : public VolumeParameter
{
public:
	explicit MarchedConstant(float v_)
	    : v(v_)
	{
	}
	void eval(ThreadContext&, const Vec4f&, const SpectralVector&, SpectralVector& out) const override { out.set(v); }
	bool isNearlyUniform() const override { return true; }
	bool isHomogeneous() const override { return false; }

private:
	float v;
};

} // namespace media_test
