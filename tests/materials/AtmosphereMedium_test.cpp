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
	EXPECT_EQ(m.probabilityNotScattered(context, ground, horizontal, wl, 1000.f), t[7]);

	EXPECT_EQ(m.sampleDistance(context, ground, up, wl, 0.f, 1e6f), 0.f);
	// Straight up, the depth of the whole atmosphere is far below -ln(1e-6): no scatter.
	EXPECT_EQ(m.sampleDistance(context, ground, up, wl, 0.999999f, 1e6f), FLT_MAX);
	// Horizontally within the first step, the Rayleigh coefficient of the 8th wavelength alone decides.
	const double r8 = AtmosphereMedium::rayleigh(wl[7], 0.0);
	const float u = 1.f - (float)std::exp(-500.0 * r8);
	EXPECT_NEAR(m.sampleDistance(context, ground, horizontal, wl, u, 1e6f), 500.f, 0.5f);
	EXPECT_NEAR(m.distancePDF(context, ground, horizontal, wl, 0.f, 1e6f), r8, 1e-9);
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
