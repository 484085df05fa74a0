#include "spectral/BlackBodySpectrum.h"
#include "spectral/IrregularSpectrum.h"
#include "spectral/PeakSpectrum.h"
#include "spectral/RGBSpectrum.h"
#include "spectral/SingleFreq.h"
#include "spectral/Spectral.h"
#include "spectral/SpectrumGraph.h"
#include "spectral/UniformSpectrum.h"
#include "utils/Reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <thread>
#include <vector>

namespace
{
struct ValueCase
{
	float wavelength;
	float value;
};

void expectValues(const Spectrum& s, std::initializer_list<ValueCase> cases)
{
	for(const ValueCase& c : cases)
		EXPECT_NEAR(s.getValueForWavelen(c.wavelength), c.value, 1e-5f) << c.wavelength << " nm";
}

// getValues must agree with getValueForWavelen element by element.
void expectGetValuesAgrees(const Spectrum& s)
{
	SpectralVector wl, v;
	for(int i = 0; i < 8; ++i)
		wl[i] = 395.f + 43.7f * i;
	s.getValues(wl, v);
	for(int i = 0; i < 8; ++i)
		EXPECT_NEAR(v[i], s.getValueForWavelen(wl[i]), 1e-6f * std::fabs(v[i]) + 1e-7f) << wl[i];
}

const double white_curve[10] = {1.0, 1.0, 0.9999, 0.9993, 0.9992, 0.9998, 1.0, 1.0, 1.0, 1.0};
const double red_curve[10] = {0.1012, 0.0515, 0.0, 0.0, 0.0, 0.0, 0.8325, 1.0149, 1.0149, 1.0149};
} // namespace

TEST(Spectra, SpectrumGraphInterpolatesAndHoldsEnds)
{
	const double values[4] = {1.0, 3.0, 2.0, 5.0};
	const SpectrumGraph g(400.f, 700.f, 4, values, 1.0);
	EXPECT_EQ(g.getStep(), 100.f);
	expectValues(g, {{450.f, 2.f},
	                 {400.f, 1.f},
	                 {500.f, 3.f},
	                 {650.f, 3.5f},
	                 {700.f, 5.f},
	                 {750.f, 5.f},
	                 {1e9f, 5.f},
	                 {350.f, 0.f},
	                 {300.f, -1.f}});
	EXPECT_TRUE(std::isnan(g.getValueForWavelen(std::numeric_limits<float>::quiet_NaN())));
	expectGetValuesAgrees(g);

	const float fvalues[2] = {1.f, 2.f};
	SpectrumGraph f(400.f, 500.f, 2, fvalues, 2.0);
	expectValues(f, {{400.f, 2.f}, {450.f, 3.f}, {500.f, 4.f}});
	f.scale(0.5f);
	expectValues(f, {{450.f, 1.5f}});
	f.setValue(1, 10.f);
	expectValues(f, {{500.f, 10.f}});
	EXPECT_FALSE(f.isZero());
}

TEST(Spectra, SpectrumGraphWithFewerThanTwoValuesIsDefined)
{
	const double one[1] = {4.0};
	const SpectrumGraph g1(400.f, 700.f, 1, one, 1.0);
	const SpectrumGraph g0(400.f, 700.f, 0);
	for(float wl : {300.f, 400.f, 550.f, 800.f})
	{
		EXPECT_EQ(g1.getValueForWavelen(wl), 4.f);
		EXPECT_EQ(g0.getValueForWavelen(wl), 0.f);
	}
}

TEST(Spectra, SpectrumGraphTabulatesASource)
{
	const BlackBodySpectrum bb(5000.f, 1.f);
	const SpectrumGraph g(bb, 400.f, 700.f, 32);
	for(int k = 0; k < 32; ++k)
	{
		const float wl = (float)(400.0 + (k / 31.0) * 300.0);
		EXPECT_EQ(g.getValueVector()[k], bb.getValueForWavelen(wl)) << k;
	}
}

TEST(Spectra, IrregularSpectrum)
{
	const double wl[2] = {400, 500};
	const double v[2] = {1, 3};
	IrregularSpectrum s(wl, v, 2);
	expectValues(s, {{450.f, 2.f}, {400.f, 0.f}, {399.f, 0.f}, {500.f, 3.f}, {501.f, 0.f}});
	s.addValue(600.f, 5.f);
	expectValues(s, {{550.f, 4.f}, {501.f, 3.02f}});
	s.scale(2.f);
	expectValues(s, {{450.f, 4.f}});
	expectGetValuesAgrees(s);
	EXPECT_EQ(IrregularSpectrum().getValueForWavelen(500.f), 0.f);
	EXPECT_TRUE(IrregularSpectrum(wl, v, 0).getPairs().empty());
}

TEST(Spectra, UniformAndPeak)
{
	UniformSpectrum u(0.25f);
	expectValues(u, {{300.f, 0.25f}, {555.f, 0.25f}});
	EXPECT_TRUE(u.isUniform() && u.isNearlyUniform() && !u.isZero());
	u.scale(0.f);
	EXPECT_TRUE(u.isZero());
	expectGetValuesAgrees(u);

	PeakSpectrum p(500.f, 550.f, 2.f, 0.5f);
	expectValues(p, {{500.f, 2.f}, {550.f, 2.f}, {525.f, 2.f}, {499.9f, 0.5f}, {550.1f, 0.5f}});
	p.scale(3.f);
	expectValues(p, {{520.f, 6.f}, {450.f, 0.5f}});
	EXPECT_FALSE(p.isUniform() || p.isNearlyUniform() || p.isZero());
	expectGetValuesAgrees(p);
}

TEST(Spectra, RGBSpectrumFollowsTheBasisCurves)
{
	const RGBSpectrum white(Colour3<float>(1, 1, 1));
	const RGBSpectrum red(Colour3<float>(1, 0, 0));
	for(int k = 0; k < 10; ++k)
	{
		const float wl = 380.f + 34.f * k + 17.f; // middle of bin k
		EXPECT_EQ(Spectral::binForWavelen(wl), k);
		EXPECT_EQ(white.getValueForWavelen(wl), (float)white_curve[k]) << k;
		EXPECT_EQ(red.getValueForWavelen(wl), (float)red_curve[k]) << k;
	}
	// Bin edges go to the even neighbour; outside the range the end bins hold.
	EXPECT_EQ(Spectral::binForWavelen(414.0), 0);
	EXPECT_EQ(Spectral::binForWavelen(448.0), 2);
	EXPECT_EQ(Spectral::binForWavelen(300.0), 0);
	EXPECT_EQ(Spectral::binForWavelen(719.9), 9);
	EXPECT_EQ(Spectral::binForWavelen(900.0), 9);
	EXPECT_EQ(Spectral::binForWavelen(std::numeric_limits<double>::quiet_NaN()), 0);

	const RGBSpectrum black(Colour3<float>(0, 0, 0));
	EXPECT_TRUE(black.isZero());
	EXPECT_FALSE(white.isZero());
	expectValues(black, {{450.f, 0.f}, {650.f, 0.f}});

	// Every ordering of the components, in all three forms.
	const Colour3<float> colours[] = {{0.2f, 0.5f, 0.9f}, {0.2f, 0.9f, 0.5f}, {0.5f, 0.2f, 0.9f},
	                                  {0.9f, 0.2f, 0.5f}, {0.5f, 0.9f, 0.2f}, {0.9f, 0.5f, 0.2f}};
	for(const Colour3<float>& c : colours)
	{
		const RGBSpectrum s(c);
		expectGetValuesAgrees(s);
		for(float wl = 380.f; wl < 720.f; wl += 11.f)
			EXPECT_NEAR(Spectral::spectralReflectance(Colour3<double>(c), wl), s.getValueForWavelen(wl), 1e-6);
	}
	// Red in bin 8 (long wavelengths) dominates for a red-heavy colour; blue in bin 1.
	EXPECT_GT(RGBSpectrum(colours[3]).getValueForWavelen(670.f), 0.85f);
	EXPECT_GT(RGBSpectrum(colours[0]).getValueForWavelen(420.f), 0.85f);
}

// The spectrum's table of bins gives exactly the conversion's values, also after a scale, for wavelengths in
// every bin, on bin edges (to the even neighbour), below and above the range and NaN, in every lane.
TEST(Spectra, RGBSpectrumValuesAreTheConversionsToTheBit)
{
	std::vector<SpectralVector> sets;
	for(float start : {360.f, 399.3f, 414.f, 447.99f})
	{
		SpectralVector wl;
		for(int i = 0; i < 8; ++i)
			wl[i] = start + 41.3f * i;
		sets.push_back(wl);
	}
	const float odd[8] = {std::numeric_limits<float>::quiet_NaN(), 300.f, 448.f, 482.f, 719.9f, 720.f, 900.f, -5.f};
	for(int r = 0; r < 8; ++r)
	{
		SpectralVector wl;
		for(int i = 0; i < 8; ++i)
			wl[i] = odd[(i + r) % 8];
		sets.push_back(wl);
	}
	SpectralVector expected, got;
	const Colour3<float> colours[] = {{0.73f, 0.73f, 0.73f}, {0.65f, 0.05f, 0.05f}, {0.12f, 0.45f, 0.15f},
	                                  {0.2f, 0.9f, 0.5f},    {0.9f, 0.2f, 0.5f},    {3.f, 0.f, 1e-3f}};
	for(const Colour3<float>& c : colours)
		for(const SpectralVector& wl : sets)
		{
			RGBSpectrum s(c);
			for(float factor : {1.f, 0.37f})
			{
				if(factor != 1.f)
					s.scale(factor);
				Spectral::spectralReflectance(c * factor, wl, expected);
				s.getValues(wl, got);
				for(int i = 0; i < 8; ++i)
					EXPECT_EQ(got[i], expected[i]) << wl[i];
			}
		}
}

// Spectra of different colours made one after another at the same address, read with the same wavelengths, each
// give their own values: a freed spectrum's values are never taken for its successor's.
TEST(Spectra, RGBSpectrumAtAFreedSpectrumsAddressGivesItsOwnValues)
{
	SpectralVector wl, expected, got;
	for(int i = 0; i < 8; ++i)
		wl[i] = 400.f + 40.f * i;
	alignas(RGBSpectrum) unsigned char storage[sizeof(RGBSpectrum)];
	for(const Colour3<float>& c : {Colour3<float>(0.9f, 0.1f, 0.1f), Colour3<float>(0.1f, 0.9f, 0.1f)})
	{
		const RGBSpectrum* s = new(storage) RGBSpectrum(c);
		s->getValues(wl, got);
		Spectral::spectralReflectance(c, wl, expected);
		for(int i = 0; i < 8; ++i)
			EXPECT_EQ(got[i], expected[i]) << wl[i];
		s->~RGBSpectrum();
	}
}

// Wavelength sets that differ in one lane across a bin edge, alternated on several threads at once, each give
// their own values: a set's conversion is never taken from another set or another thread.
TEST(Spectra, RGBSpectrumAlternatingWavelengthSetsOnThreads)
{
	const RGBSpectrum s(Colour3<float>(0.9f, 0.2f, 0.05f));
	auto run = [&s](int lane, int& mismatches)
	{
		SpectralVector a, b, got, expected_a, expected_b;
		for(int i = 0; i < 8; ++i)
			a[i] = b[i] = 395.f + 40.f * i;
		a[lane] = 413.99f; // either side of the edge between the first two bins
		b[lane] = 414.01f;
		Spectral::spectralReflectance(Colour3<float>(0.9f, 0.2f, 0.05f), a, expected_a);
		Spectral::spectralReflectance(Colour3<float>(0.9f, 0.2f, 0.05f), b, expected_b);
		mismatches = expected_a[lane] == expected_b[lane] ? -1 : 0;
		for(int k = 0; k < 2000; ++k)
		{
			const bool use_a = (k % 3) != 1;
			s.getValues(use_a ? a : b, got);
			for(int i = 0; i < 8; ++i)
				mismatches += got[i] != (use_a ? expected_a : expected_b)[i];
		}
	};
	std::vector<int> mismatches(8, 0);
	std::vector<std::thread> threads;
	for(int lane = 0; lane < 8; ++lane)
		threads.emplace_back(run, lane, std::ref(mismatches[lane]));
	for(std::thread& t : threads)
		t.join();
	for(int lane = 0; lane < 8; ++lane)
		EXPECT_EQ(mismatches[lane], 0) << "lane " << lane;
}

TEST(Spectra, RGBNearUniformity)
{
	EXPECT_TRUE(RGBSpectrum(Colour3<float>(0.5f, 0.52f, 0.51f)).isNearlyUniform());
	EXPECT_FALSE(RGBSpectrum(Colour3<float>(0.5f, 0.6f, 0.5f)).isNearlyUniform());
	EXPECT_TRUE(RGBSpectrum(Colour3<float>(1, 1, 1)).isNearlyUniform());
	EXPECT_FALSE(RGBSpectrum(Colour3<float>(1, 1, 1)).isUniform());
}

// A black body's maximum lies where Wien's displacement law puts it.
TEST(Spectra, BlackBodyPeaksAtWiensWavelength)
{
	const double wien_b = 2.897771955e-3; // m K
	for(float temperature : {4500.f, 5000.f, 6000.f, 7000.f})
	{
		const BlackBodySpectrum bb(temperature, 1.f);
		float best_wl = 0, best = -1;
		for(float wl = 400.f; wl <= 700.f; wl += 0.1f)
			if(bb.getValueForWavelen(wl) > best)
			{
				best = bb.getValueForWavelen(wl);
				best_wl = wl;
			}
		EXPECT_NEAR(best_wl, wien_b / temperature * 1e9, 0.5) << temperature;
	}
	BlackBodySpectrum bb(5000.f, 1.f);
	// Planck's law, 2hc^2 / l^5 / (exp(hc / (l k T)) - 1) in W sr^-1 m^-3, with today's constants.
	for(double wl : {420.0, 580.0, 690.0})
	{
		const double l = wl * 1e-9;
		const double planck = 1.191042972e-16 / std::pow(l, 5) / (std::exp(1.438776877e-2 / (l * 5000.0)) - 1);
		EXPECT_NEAR(bb.getValueForWavelen((float)wl) / planck, 1.0, 3e-3) << wl;
	}
	expectGetValuesAgrees(bb);
	EXPECT_FALSE(bb.isZero());
	bb.scale(0.f);
	EXPECT_TRUE(bb.isZero());
	EXPECT_TRUE(BlackBodySpectrum(5000.f, 0.f).isZero());
}

// The luminance of an RGB white and of a uniform 1 is 683.002 lm/W times the integral of
// y-bar over 400-700 nm (in metres), about 106.7 nm.
TEST(Spectra, LuminanceOfWhite)
{
	double integral_y = 0; // nearest-row y-bar summed at 1 nm
	for(int wl = 400; wl < 700; ++wl)
		integral_y += SingleFreq::getXYZ_CIE_2DegForWavelen(wl + 0.5f).y * 1e-9;
	EXPECT_NEAR(integral_y / 1e-9, 106.7, 1.0);

	const Reference<Spectrum> uniform(new UniformSpectrum(1.f));
	const Reference<Spectrum> rgb_white(new RGBSpectrum(Colour3<float>(1, 1, 1)));
	EXPECT_NEAR(uniform->estimateLuminance() / (683.002 * integral_y), 1.0, 0.01);
	EXPECT_NEAR(rgb_white->estimateLuminance() / uniform->estimateLuminance(), 1.0, 1e-3);

	// The 8-wavelength estimate averages to the same value over stratified samples.
	double sum = 0;
	const int n = 1000;
	for(int s = 0; s < n; ++s)
	{
		SpectralVector wl, v;
		for(int i = 0; i < 8; ++i)
			wl[i] = 400.f + 300.f * ((s + i * n / 8) % n + 0.5f) / n;
		rgb_white->getValues(wl, v);
		sum += Spectrum::estimateLuminance(wl, v);
	}
	EXPECT_NEAR(sum / n / rgb_white->estimateLuminance(), 1.0, 0.01);
}
