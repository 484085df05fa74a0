/*
 * Checks the absorption, scattering and distance sampling of two skin layer media. The
 * double-precision model functions are first compared with closed formulas at the limits of their
 * fractions. The spectral interface is then compared with those models, and transmittance,
 * sampling and pass probability are checked against the extinction it returns.
 */
#include "MediaTestUtils.h"

#include "geometry/ThreadContext.h"
#include "materials/Dermis.h"
#include "materials/Epidermis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
const Vec4f pos(0, 0, 0, 1), dir(0, 0, 1, 0);
}

TEST(SkinMedia, DermisHemoglobinFraction)
{
	// Fractions are clamped to 0..1, so 1.5 must act like 1 and -0.5 like 0, which leaves just the
	// baseline.
	const Dermis bloodless("d", 3, 0.0), full("d", 3, 1.0), over("d", 3, 1.5), under("d", 3, -0.5);
	for(double l : {420.0, 550.0, 680.0})
	{
		EXPECT_DOUBLE_EQ(bloodless.calcSigmaAbsorption(l), Dermis::sigmaABaseline(l));
		EXPECT_DOUBLE_EQ(under.calcSigmaAbsorption(l), Dermis::sigmaABaseline(l));
		EXPECT_DOUBLE_EQ(over.calcSigmaAbsorption(l), full.calcSigmaAbsorption(l));
	}
	EXPECT_EQ(over.getHemoglobinFraction(), 1.0);
	// The plot coordinate 442 at 420 nm: 1000 * 10^(4 * 442 / 402 - 2) per metre for the first form.
	const double first = 1000.0 * std::pow(10.0, 4.0 * 442 / 402 - 2);
	const double second = 1000.0 * std::pow(10.0, 4.0 * 434 / 402 - 2);
	// The two forms are mixed 3 to 1: 0.75 * 2.50e5 + 0.25 * 2.08e5 is about 2.40e5 per metre.
	EXPECT_NEAR(full.calcSigmaAbsorption(420.0), 0.75 * first + 0.25 * second, 1e-3 * first);
	EXPECT_GT(full.calcSigmaAbsorption(420.0), 100 * bloodless.calcSigmaAbsorption(420.0));
	EXPECT_EQ(full.IOR(), 1.4f);
	EXPECT_FALSE(full.dispersive());
}

TEST(SkinMedia, EpidermisMelaninLawsAndScattering)
{
	// A melanin fraction of 1 removes the baseline, so each blend extreme exposes one power law:
	// about 6.8e4 per metre at 500 nm for blend 1 and 4.4e4 for blend 0.
	const Epidermis type_a("e", 3, 1.0, 1.0), type_b("e", 3, 1.0, 0.0), clamped("e", 3, 2.0, 7.0);
	EXPECT_NEAR(type_a.calcSigmaAbsorption(500.0), 6.6e13 * std::pow(500.0, -3.33), 1e-6);
	EXPECT_NEAR(type_b.calcSigmaAbsorption(500.0), 2.9e17 * std::pow(500.0, -4.75), 1e-6);
	EXPECT_EQ(clamped.getMelaninFraction(), 1.0);
	EXPECT_EQ(clamped.getMelaninTypeBlend(), 1.0);
	const Epidermis none("e", 3, 0.0, 0.5);
	EXPECT_DOUBLE_EQ(none.calcSigmaAbsorption(600.0), Dermis::sigmaABaseline(600.0));

	const Dermis dermis("d", 3, 0.5);
	EXPECT_DOUBLE_EQ(type_a.calcSigmaScatter(400.0), 2.0 * dermis.calcSigmaScatter(400.0));
	ThreadContext context;
	SpectralVector wl = SpectralVector::filled(400.f), se, sd;
	type_a.sigmaScatter(context, pos, wl, se);
	dermis.sigmaScatter(context, pos, wl, sd);
	EXPECT_FLOAT_EQ(se[0], 2.f * sd[0]);
}

TEST(SkinMedia, TablesAndDistanceSampling)
{
	ThreadContext context;
	const SpectralVector wl = media_test::wavelengths();
	const Dermis d("d", 3, 0.3);
	const Epidermis e("e", 3, 0.2, 0.4);
	const Medium* media[2] = {&d, &e};
	for(const Medium* m : media)
	{
		SpectralVector t, s;
		m->transmittance(context, pos, dir, 0.f, wl, t);
		EXPECT_EQ(t[2], 1.f);
		m->sigmaT(context, pos, wl, s);
		m->transmittance(context, pos, dir, 1e-4f, wl, t);
		for(int i = 0; i < 8; ++i)
		{
			EXPECT_FLOAT_EQ(t[i], std::exp(-s[i] * 1e-4f));
			// The tables follow the models.
			EXPECT_NEAR(s[i], m->sigmaT(context, pos, wl[i]), 2e-3 * s[i]);
		}
		// Lane j samples wavelength j's tabulated extinction; the plain operations mix the lanes equally.
		for(int j = 0; j < 8; ++j)
			EXPECT_FLOAT_EQ(m->sampleDistanceInLane(context, pos, dir, wl, j, 0.5f, 1.f), std::log(2.f) / s[j]);
		// The pass probability is the mean of the eight exponentials, not the exponential of the
		// mean extinction, because each lane is chosen with probability 1/8.
		float mean_pass = 0;
		for(int j = 0; j < 8; ++j)
			mean_pass += std::exp(-1e-4f * s[j]) / 8;
		EXPECT_NEAR(m->probabilityNotScattered(context, pos, dir, wl, 1e-4f), mean_pass, 1e-6f);
		// The smallest extinction has the longest mean free path. Three of those paths leave about
		// exp(-3), or 5%, unscattered in that lane, so sampling covers both scattering and passing
		// through.
		float min_sigma = s[0];
		for(int j = 1; j < 8; ++j)
			min_sigma = std::min(min_sigma, s[j]);
		const SpectralVector lanes = media_test::skewedLanes();
		media_test::expectSamplingMatchesDensity(*m, pos, dir, 3.f / min_sigma, 1.f, nullptr, true);
		media_test::expectSamplingMatchesDensity(*m, pos, dir, 3.f / min_sigma, 1.f, &lanes, true);
		EXPECT_TRUE(m->scatteringVariesWithWavelength);
		ASSERT_NE(m->getPhaseFunction(), nullptr);
	}
	// The dermis answers one wavelength from its models.
	EXPECT_FLOAT_EQ(d.sigmaT(context, pos, 512.3f), (float)d.sigmaT(512.3));
}
