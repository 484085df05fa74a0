#include "MediaTestUtils.h"

#include "geometry/ThreadContext.h"
#include "materials/AtmosphereMedium.h"
#include "materials/RayleighPhaseFunction.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace
{

const Vec4f centre(0, -6378135.f, 0, 1);
const Vec4f ground(0, 0, 0, 1);
const Vec4f up(0, 1, 0, 0);
const Vec4f horizontal(1, 0, 0, 0);

} // namespace

TEST(AtmosphereMedium, CoefficientsAtTheSurface)
{
	ThreadContext context;
	const AtmosphereMedium clear("sky", 1, 1.0, centre);
	EXPECT_NEAR(clear.sigmaT(context, ground, 550.f), 1112925.0 / std::pow(550.0, 4), 1e-10);
	EXPECT_NEAR(clear.sigmaT(context, ground, 550.f), 1.216e-5, 1e-8);
	EXPECT_DOUBLE_EQ(clear.rayleighFraction(550.f, ground), 1.0);
	// Inside the sphere counts as altitude 0.
	EXPECT_FLOAT_EQ(clear.sigmaT(context, Vec4f(0, -1000, 0, 1), 550.f), clear.sigmaT(context, ground, 550.f));
	// Thinner with height.
	EXPECT_NEAR(clear.sigmaT(context, Vec4f(0, 7994, 0, 1), 550.f) / clear.sigmaT(context, ground, 550.f),
	            std::exp(-1.0), 1e-3);

	const AtmosphereMedium hazy("haze", 1, 2.0, centre);
	EXPECT_NEAR(hazy.rayleighFraction(550.f, ground), 0.5, 1e-3);
	SpectralVector wl = media_test::wavelengths(), s, t;
	hazy.sigmaScatter(context, ground, wl, s);
	hazy.sigmaT(context, ground, wl, t);
	for(int i = 0; i < 8; ++i)
		EXPECT_EQ(s[i], t[i]);
	EXPECT_GT(s[0], s[7]); // blue scatters more
}

TEST(AtmosphereMedium, TransmittanceAndDistanceSampling)
{
	ThreadContext context;
	const SpectralVector wl = media_test::wavelengths();
	const AtmosphereMedium m("sky", 1, 2.0, centre);
	SpectralVector t;
	m.transmittance(context, ground, horizontal, 0.f, wl, t);
	for(int i = 0; i < 8; ++i)
		EXPECT_EQ(t[i], 1.f);
	// Near the ground over 1 km the extinction is nearly constant.
	m.transmittance(context, ground, horizontal, 1000.f, wl, t);
	EXPECT_NEAR(t[7], std::exp(-1000.0 * m.sigmaT(context, ground, wl[7])), 1e-4);
	EXPECT_NEAR(m.probabilityNotScattered(context, ground, horizontal, wl, 1000.f), t.sum() / 8, 1e-6);

	EXPECT_EQ(m.sampleDistance(context, ground, up, wl, 0.f, 1e6f), 0.f);
	// Straight up, the depth of the whole atmosphere is far below -ln(1e-6): no scatter.
	EXPECT_EQ(m.sampleDistance(context, ground, up, wl, 0.999999f, 1e6f), FLT_MAX);
	// Horizontally near the ground, lane j samples wavelength j's whole extinction, aerosols included.
	SpectralVector sigma;
	m.sigmaT(context, ground, wl, sigma);
	for(int j : {0, 7})
	{
		const float u = 1.f - (float)std::exp(-500.0 * sigma[j]);
		EXPECT_NEAR(m.sampleDistanceInLane(context, ground, horizontal, wl, j, u, 1e6f), 500.f, 0.5f);
	}
	EXPECT_NEAR(m.distancePDF(context, ground, horizontal, wl, 0.f, 1e6f), sigma.sum() / 8, 1e-9);
	// The density is the extinction at the distance, not at the start: 8 km up it has thinned.
	SpectralVector pdf, pass, high;
	m.laneDistancePDFs(context, ground, up, wl, 8000.f, pdf, pass);
	m.sigmaT(context, ground + up * 8000.f, wl, high);
	for(int j = 0; j < 8; ++j)
		EXPECT_NEAR(pdf[j] / pass[j], high[j], 1e-4 * high[j]);
}

// Sampled distances follow the medium's own density and survival, along and across the altitude profile, with and
// without aerosols; each lane survives as its wavelength is transmitted.
TEST(AtmosphereMedium, DistanceSamplingMatchesDensity)
{
	const SpectralVector lanes = media_test::skewedLanes();
	for(const double turbidity : {1.0, 3.0})
	{
		const AtmosphereMedium m("sky", 1, turbidity, centre);
		const Vec4f slant = normalise(Vec4f(1, 0.2f, 0, 0));
		media_test::expectSamplingMatchesDensity(m, ground, horizontal, 150000.f, 1e6f, nullptr, true);
		media_test::expectSamplingMatchesDensity(m, ground, slant, 60000.f, 1e6f, &lanes, true);
		media_test::expectSamplingMatchesDensity(m, ground, up, 20000.f, 1e6f, &lanes, true);
	}
}

TEST(AtmosphereMedium, PhaseFunctionMixesByRayleighFraction)
{
	const AtmosphereMedium clear("sky", 1, 1.0, centre);
	const PhaseFunction* p = clear.getPhaseFunction();
	ASSERT_NE(p, nullptr);
	EXPECT_TRUE(p->wavelengthDependent());
	const RayleighPhaseFunction rayleigh;
	const Vec4f a(0, 0, 1, 0), b = normalise(Vec4f(0.4f, 0.2f, 1, 0));
	EXPECT_FLOAT_EQ(p->scatterPDF(ground, a, b, 550.f), rayleigh.scatterPDF(ground, a, b, 550.f));
	for(float ux : {0.1f, 0.6f})
	{
		const Vec4f d1 = p->sampleDir(Vec2<float>(ux, 0.3f), ground, a, 550.f);
		const Vec4f d2 = rayleigh.sampleDir(Vec2<float>(ux, 0.3f), ground, a, 550.f);
		EXPECT_NEAR(dot(d1, d2), 1.f, 1e-6f);
	}
	// With haze the forward lobe adds density straight ahead.
	const AtmosphereMedium hazy("haze", 1, 2.0, centre);
	EXPECT_GT(hazy.getPhaseFunction()->scatterPDF(ground, a, a, 550.f), p->scatterPDF(ground, a, a, 550.f));
}
