#pragma once

#include "tests/spectral/ChiSquare.h"

#include "geometry/ThreadContext.h"
#include "materials/Medium.h"
#include "materials/VolumeParameter.h"
#include "spectral/SpectralVector.h"
#include "utils/MTwister.h"
#include "utils/Vec4f.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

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

// a + b * x at every wavelength, or with chromatic times (1 + k / 2) at the k-th wavelength: an inhomogeneous
// parameter with a known optical depth.
class RampVolumeParameter final : public VolumeParameter
{
public:
	RampVolumeParameter(float a_, float b_, bool chromatic_ = false)
	    : a(a_)
	    , b(b_)
	    , chromatic(chromatic_)
	{
	}
	void eval(ThreadContext&, const Vec4f& pos, const SpectralVector&, SpectralVector& out) const override
	{
		for(int k = 0; k < 8; ++k)
			out[k] = (a + b * pos[0]) * (chromatic ? 1 + 0.5f * k : 1.f);
	}
	bool isNearlyUniform() const override { return !chromatic; }
	bool isHomogeneous() const override { return false; }

private:
	float a, b;
	bool chromatic;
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

// Distance sampling of m along a ray from pos, by the plain operations (lanes null) or by the given lane
// probabilities, against the density and survival it reports: a histogram of sampled distances over [0, L) plus
// one bin beyond; the survival probability falls by the integral of the density; and, for a medium whose
// sampling follows every wavelength (lanes_follow_transmittance), each lane survives as its wavelength is
// transmitted.
inline void expectSamplingMatchesDensity(const Medium& m, const Vec4f& pos, const Vec4f& dir, float L, float max_dist,
                                         const SpectralVector* lanes, bool lanes_follow_transmittance)
{
	ThreadContext context;
	const SpectralVector wl = wavelengths();
	auto density = [&](float d)
	{
		if(!lanes)
			return (double)m.distancePDF(context, pos, dir, wl, d, max_dist);
		SpectralVector pdf, pass;
		m.laneDistancePDFs(context, pos, dir, wl, d, pdf, pass);
		return (double)(pdf * *lanes).sum();
	};
	auto survival = [&](float d)
	{
		if(!lanes)
			return (double)m.probabilityNotScattered(context, pos, dir, wl, d);
		SpectralVector pdf, pass;
		m.laneDistancePDFs(context, pos, dir, wl, d, pdf, pass);
		return (double)(pass * *lanes).sum();
	};
	const int bins = 25, num = 40000, sub = 16;
	std::vector<double> observed(bins + 1, 0.0), expected(bins + 1, 0.0);
	double integral = 0;
	for(int b = 0; b < bins; ++b)
		for(int k = 0; k < sub; ++k)
		{
			const double p = density(L * (b + (k + 0.5f) / sub) / bins) * (L / bins) / sub;
			expected[b] += p * num;
			integral += p;
		}
	expected[bins] = survival(L) * num;
	EXPECT_NEAR(survival(0.f), 1.0, 1e-5);
	EXPECT_NEAR(survival(0.f) - survival(L), integral, 2e-3);
	MTwister rng(21);
	for(int i = 0; i < num; ++i)
	{
		const float u = rng.unitRandom() * 0.99999f;
		const float d = lanes ? m.sampleDistanceByLanes(context, pos, dir, wl, u, max_dist, *lanes)
		                      : m.sampleDistance(context, pos, dir, wl, u, max_dist);
		ASSERT_GE(d, 0.f);
		observed[d >= L ? bins : std::min(bins - 1, (int)(d / L * bins))] += 1;
	}
	EXPECT_CHI_SQUARE_OK(chi_square::compare(observed, expected));
	if(lanes_follow_transmittance)
		for(const float d : {0.1f * L, 0.5f * L, L})
		{
			SpectralVector pdf, pass, t;
			m.laneDistancePDFs(context, pos, dir, wl, d, pdf, pass);
			m.transmittance(context, pos, dir, d, wl, t);
			for(int j = 0; j < 8; ++j)
				EXPECT_NEAR(pass[j], t[j], 1e-5f * std::max(1.f, t[j])) << "lane " << j << " at " << d;
		}
}

// Lane probabilities far from equal, as a path that has travelled through a chromatic medium carries them.
inline SpectralVector skewedLanes()
{
	SpectralVector l;
	const float w[8] = {0.4f, 0.2f, 0.1f, 0.05f, 0.05f, 0.1f, 0.0f, 0.1f};
	for(int j = 0; j < 8; ++j)
		l[j] = w[j];
	return l;
}

} // namespace media_test
