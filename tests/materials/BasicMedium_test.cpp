/*
 * Checks free-flight sampling, its density, survival and transmittance in a BasicMedium against
 * closed forms and against each other. Constant coefficients make the medium homogeneous;
 * coefficients that vary with position, or only pose as varying, send the same calls through a
 * stepwise march. Rays start at the origin and run along x, so the distance travelled equals the x
 * on which the ramp's extinction depends. Each test builds its own media and ThreadContext.
 */
#include "MediaTestUtils.h"

#include "geometry/ThreadContext.h"
#include "materials/BasicMedium.h"
#include "materials/ConstantVolumeParameter.h"
#include "materials/UniformPhaseFunction.h"
#include "spectral/SpectrumGraph.h"
#include "spectral/UniformSpectrum.h"
#include "utils/MTwister.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

using media_test::MarchedConstant;
using media_test::RampVolumeParameter;

namespace
{

// A medium with both coefficients from here reports itself homogeneous. MarchedConstant also holds
// a single value but makes isHomogeneous() false, which is how the march gets compared with a
// known answer.
Reference<VolumeParameter> constant(float v)
{
	return Reference<VolumeParameter>(new ConstantVolumeParameter(Reference<Spectrum>(new UniformSpectrum(v))));
}

std::unique_ptr<PhaseFunction> uniformPhase()
{
	return std::make_unique<UniformPhaseFunction>();
}

const Vec4f origin(0, 0, 0, 1), along_x(1, 0, 0, 0);

void expectDistancesMatchDensity(const Medium& m, float L, float max_dist)
{
	media_test::expectSamplingMatchesDensity(m, origin, along_x, L, max_dist, nullptr, false);
}

} // namespace

TEST(BasicMedium, HomogeneousClosedForms)
{
	ThreadContext context;
	const SpectralVector wl = media_test::wavelengths();
	// Absorption 0.5 plus scattering 1.5 gives extinction 2, so a distance of 0.5 has optical
	// depth 1 and the expected values below are built from exp(-1).
	const BasicMedium m("m", 2, 1.5f, 0.f, constant(0.5f), uniformPhase(), constant(1.5f), 0.1f);
	EXPECT_TRUE(m.isHomogeneous());
	EXPECT_FALSE(m.dispersive());
	SpectralVector t;
	m.transmittance(context, origin, along_x, 0.5f, wl, t);
	for(int i = 0; i < 8; ++i)
		EXPECT_FLOAT_EQ(t[i], std::exp(-1.f));
	// Sampling solves 1 - exp(-2d) = u. With u = 1 - exp(-1) that gives d = 0.5, well inside the
	// limit of 10.
	EXPECT_NEAR(m.sampleDistance(context, origin, along_x, wl, 1.f - std::exp(-1.f), 10.f), 0.5f, 1e-6f);
	EXPECT_FLOAT_EQ(m.probabilityNotScattered(context, origin, along_x, wl, 0.5f), std::exp(-1.f));
	EXPECT_FLOAT_EQ(m.distancePDF(context, origin, along_x, wl, 0.5f, 10.f), 2.f * std::exp(-1.f));
	expectDistancesMatchDensity(m, 2.f, 10.f);

	// Without a phase function: absorbs, never scatters.
	const BasicMedium absorber("a", 2, 1.5f, 0.01f, constant(2.f), nullptr, constant(0.f), 0.f);
	EXPECT_TRUE(absorber.dispersive());
	EXPECT_EQ(absorber.getStepSize(), 1e-5f);
	// FLT_MAX means no scatter before the limit. Survival counts scattering only, so it stays 1
	// over a distance of 3 although light is absorbed; the transmittance below still falls, to
	// exp(-2 * 0.5).
	EXPECT_EQ(absorber.sampleDistance(context, origin, along_x, wl, 0.5f, 10.f), FLT_MAX);
	EXPECT_EQ(absorber.probabilityNotScattered(context, origin, along_x, wl, 3.f), 1.f);
	EXPECT_EQ(absorber.distancePDF(context, origin, along_x, wl, 1.f, 10.f), 0.f);
	absorber.transmittance(context, origin, along_x, 0.5f, wl, t);
	EXPECT_FLOAT_EQ(t[3], std::exp(-1.f));
}

// Scattering that varies with wavelength: lane j samples wavelength j's extinction, the plain operations are the
// equal mixture of the lanes, and sampling, density, survival and transmittance agree, homogeneous or marched.
TEST(BasicMedium, WavelengthVaryingScatteringSamplesEveryWavelength)
{
	ThreadContext context;
	const SpectralVector wl = media_test::wavelengths();
	const double s_values[2] = {1.0, 4.0};
	const Reference<VolumeParameter> varying(
	    new ConstantVolumeParameter(Reference<Spectrum>(new SpectrumGraph(400, 700, 2, s_values, 1.0))));
	const BasicMedium m("m", 2, 1.f, 0.f, constant(0.2f), uniformPhase(), varying, 0.1f);
	EXPECT_TRUE(m.scatteringVariesWithWavelength);
	SpectralVector sigma;
	m.sigmaT(context, origin, wl, sigma);
	// Guards the test itself: if the lanes had nearly equal extinction, sampling with the wrong
	// lane's value would go unnoticed.
	EXPECT_GT(sigma[7], 2 * sigma[0]);
	double mean_pdf = 0;
	for(int j = 0; j < 8; ++j)
	{
		// u = 0.5 asks for each lane's median distance, ln 2 / sigma. Absorption 0.2 plus
		// scattering of at least 1 keeps sigma at 1.2 or more, so the distance is at most 0.58 and
		// the limit of 1 does not cut it off.
		EXPECT_NEAR(m.sampleDistanceInLane(context, origin, along_x, wl, j, 0.5f, 1.f), std::log(2.f) / sigma[j],
		            1e-5f);
		mean_pdf += sigma[j] * std::exp(-0.3 * sigma[j]) / 8;
	}
	EXPECT_NEAR(m.distancePDF(context, origin, along_x, wl, 0.3f, 1.f), mean_pdf, 1e-5);
	const SpectralVector lanes = media_test::skewedLanes();
	media_test::expectSamplingMatchesDensity(m, origin, along_x, 2.f, 10.f, nullptr, true);
	media_test::expectSamplingMatchesDensity(m, origin, along_x, 2.f, 10.f, &lanes, true);

	const BasicMedium marched("r", 2, 1.f, 0.f, constant(0.f), uniformPhase(),
	                          Reference<VolumeParameter>(new RampVolumeParameter(0.5f, 1.f, true)), 0.05f);
	EXPECT_FALSE(marched.isHomogeneous());
	media_test::expectSamplingMatchesDensity(marched, origin, along_x, 1.5f, 10.f, nullptr, true);
	media_test::expectSamplingMatchesDensity(marched, origin, along_x, 1.5f, 10.f, &lanes, true);
}

TEST(BasicMedium, InhomogeneousMarch)
{
	ThreadContext context;
	const SpectralVector wl = media_test::wavelengths();
	// Constant coefficients through the march agree with the closed form.
	const BasicMedium flat("f", 2, 1.f, 0.f, Reference<VolumeParameter>(new MarchedConstant(0.7f)), uniformPhase(),
	                       Reference<VolumeParameter>(new MarchedConstant(1.3f)), 0.01f);
	EXPECT_FALSE(flat.isHomogeneous());
	// The distances cover an empty march, half a step of 0.01, a length of 37 steps and one of
	// 200.
	for(float d : {0.f, 0.005f, 0.37f, 2.f})
	{
		SpectralVector t;
		flat.transmittance(context, origin, along_x, d, wl, t);
		EXPECT_NEAR(t[0], std::exp(-2.0 * d), 1e-4) << d;
		EXPECT_NEAR(flat.probabilityNotScattered(context, origin, along_x, wl, d), std::exp(-2.0 * d), 1e-4);
		EXPECT_NEAR(flat.distancePDF(context, origin, along_x, wl, d, 10.f), 2.0 * std::exp(-2.0 * d), 2e-4);
	}
	// sampleDistance inverts the transmittance.
	for(float u : {0.1f, 0.5f, 0.9f})
	{
		// The limit of 10 lies at optical depth 20, while u = 0.9 needs only 2.3, so a scatter is
		// found for each u.
		const float d = flat.sampleDistance(context, origin, along_x, wl, u, 10.f);
		EXPECT_NEAR(flat.probabilityNotScattered(context, origin, along_x, wl, d), 1.f - u, 1e-4) << u;
	}

	// Extinction 1 + 2x along the ray: optical depth d + d^2.
	const BasicMedium ramp("r", 2, 1.f, 0.f, Reference<VolumeParameter>(new RampVolumeParameter(0.5f, 1.f)),
	                       uniformPhase(), Reference<VolumeParameter>(new RampVolumeParameter(0.5f, 1.f)), 0.05f);
	EXPECT_NEAR(ramp.probabilityNotScattered(context, origin, along_x, wl, 0.8f), std::exp(-(0.8 + 0.64)), 1e-4);
	for(float u : {0.2f, 0.7f})
	{
		const float d = ramp.sampleDistance(context, origin, along_x, wl, u, 10.f);
		// For u = 0.7 the wanted depth is -ln 0.3 = 1.204, reached at d = 0.706, since 0.706 +
		// 0.498 = 1.204.
		EXPECT_NEAR(d + d * d, -std::log(1.0 - u), 1e-4) << u;
	}
	expectDistancesMatchDensity(ramp, 1.5f, 10.f);
	// A surface before the scatter depth: no scatter.
	EXPECT_EQ(ramp.sampleDistance(context, origin, along_x, wl, 0.99f, 0.5f), FLT_MAX);
}

// Single-precision numbers just above 256 are about 3.05e-5 apart, so adding 1e-5 rounds back to
// the same number, and a loop that only waits for t to pass 1000 would not finish. Extinction is
// 0.002 here, so 1000 has optical depth 2.
TEST(BasicMedium, LongMarchesWithTheSmallestStepEnd)
{
	ThreadContext context;
	const SpectralVector wl = media_test::wavelengths();
	// t += 1e-5 in single precision stops growing at 256 m; 1000 m must still end, and near the closed form.
	const BasicMedium m("m", 2, 1.f, 0.f, Reference<VolumeParameter>(new MarchedConstant(0.001f)), uniformPhase(),
	                    Reference<VolumeParameter>(new MarchedConstant(0.001f)), 1e-5f);
	SpectralVector t;
	m.transmittance(context, origin, along_x, 1000.f, wl, t);
	EXPECT_NEAR(t[0], std::exp(-2.0), 1e-3);
	EXPECT_NEAR(m.probabilityNotScattered(context, origin, along_x, wl, 1000.f), std::exp(-2.0), 1e-3);
	EXPECT_NEAR(m.distancePDF(context, origin, along_x, wl, 1000.f, 2000.f), 0.002 * std::exp(-2.0), 1e-5);
	// This u asks for optical depth 1.5, which lies at 1.5 / 0.002 = 750, also beyond the 256
	// mark.
	const float d = m.sampleDistance(context, origin, along_x, wl, 1.f - (float)std::exp(-1.5), 5000.f);
	EXPECT_NEAR(d, 750.f, 1.f);

	// Zero extinction towards an unbounded distance: no scatter, and it returns.
	const BasicMedium clear("c", 2, 1.f, 0.f, Reference<VolumeParameter>(new MarchedConstant(0.f)), uniformPhase(),
	                        Reference<VolumeParameter>(new MarchedConstant(0.f)), 1e-5f);
	EXPECT_EQ(clear.sampleDistance(context, origin, along_x, wl, 0.5f, FLT_MAX), FLT_MAX);
}
