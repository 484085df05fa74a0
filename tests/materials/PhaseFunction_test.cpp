/*
 * Checks phase functions in two ways: that their density integrates to one over the sphere, and
 * that sampled directions are spread as that density says. One helper integrates scatterPDF
 * numerically, the other fills a histogram from sampleDir and compares it with scatterPDF by a
 * chi-square test. Both evaluate the density at a single azimuth, so they suit densities that
 * depend just on the angle to the incoming direction. Further tests cover the limits of g, its
 * change with wavelength and the two ends of the Rayleigh sampling range.
 */
#include "tests/spectral/ChiSquare.h"

#include "materials/AtmosphereMedium.h"
#include "materials/HenyeyGreensteinPhaseFunction.h"
#include "materials/RayleighPhaseFunction.h"
#include "materials/UniformPhaseFunction.h"
#include "spectral/SpectrumGraph.h"
#include "spectral/UniformSpectrum.h"
#include "utils/MTwister.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

const Vec4f pos(0, 0, 0, 1);

Reference<Spectrum> constantG(float g)
{
	return Reference<Spectrum>(new UniformSpectrum(g));
}

// 2 pi times the integral of the density over cos theta.
double integral(const PhaseFunction& f, float wavelength)
{
	const Vec4f a(0, 0, 1, 0);
	const int n = 200000;
	double sum = 0;
	for(int i = 0; i < n; ++i)
	{
		// Midpoints keep c inside (-1, 1): the first is -0.999995. So 1 - c * c stays positive
		// under the square root.
		const double c = -1.0 + 2.0 * (i + 0.5) / n;
		const double s = std::sqrt(1 - c * c);
		sum += f.scatterPDF(pos, a, Vec4f((float)s, 0, (float)c, 0), wavelength);
	}
	// 2 / n is the step in cos theta and 2 pi the whole azimuth. A uniform density of 1 / (4 pi)
	// gives 1 / (4 pi) * 2 * 2 pi = 1.
	return sum * 2.0 / n * 2 * M_PI;
}

// Histogram of sampled directions in (cos theta, phi) around dir against scatterPDF.
void expectSamplesMatchDensity(const PhaseFunction& f, float wavelength)
{
	// A slanted direction, so an error in turning samples into the frame of dir shows up. It must
	// not be parallel to the x axis, or the cross product for t1 would vanish.
	const Vec4f dir = normalise(Vec4f(0.3f, -0.5f, 0.8f, 0));
	const Vec4f t1 = normalise(cross(dir, Vec4f(1, 0, 0, 0)));
	const Vec4f t2 = cross(dir, t1);
	const int nc = 20, nphi = 8, num = 160000;
	std::vector<double> observed(nc * nphi, 0.0), expected(nc * nphi, 0.0);
	for(int i = 0; i < nc; ++i)
	{
		double p = 0;
		// The density may change strongly within a bin, so it is averaged over 64 midpoints in cos
		// theta. For the uniform density each of the 160 bins then expects 1 / (4 pi) * 0.1 * (pi
		// / 4) * 160000 = 1000 samples.
		for(int k = 0; k < 64; ++k)
		{
			const double c = -1.0 + 2.0 * (i + (k + 0.5) / 64) / nc;
			const double s = std::sqrt(1 - c * c);
			p += f.scatterPDF(pos, dir, normalise(t1 * (float)s + dir * (float)c), wavelength);
		}
		for(int j = 0; j < nphi; ++j)
			expected[i * nphi + j] = p / 64 * (2.0 / nc) * (2 * M_PI / nphi) * num;
	}
	// A fixed seed gives the same samples on each run, so the result of the chi-square test is
	// repeatable.
	MTwister rng(12);
	for(int s = 0; s < num; ++s)
	{
		const Vec4f d = f.sampleDir(Vec2<float>(rng.unitRandom(), rng.unitRandom()), pos, dir, wavelength);
		ASSERT_NEAR(d.length(), 1.f, 1e-4f);
		EXPECT_EQ(d[3], 0.f);
		// Rounding can push the dot product slightly beyond 1 in size, which would give a bin
		// index out of range.
		const double c = std::clamp((double)dot(d, dir), -1.0, 1.0);
		// atan2 gives angles from -pi to pi. Negative ones are moved up by 2 pi, so -pi / 2
		// becomes 3 pi / 2 and falls in bin 6 of 8.
		double phi = std::atan2((double)dot(d, t2), (double)dot(d, t1));
		if(phi < 0)
			phi += 2 * M_PI;
		// c = 1 would give index 20, one past the end, so the top edge is put in the last bin.
		const int i = std::min(nc - 1, (int)((c + 1) / 2 * nc));
		const int j = std::min(nphi - 1, (int)(phi / (2 * M_PI) * nphi));
		observed[i * nphi + j] += 1;
	}
	EXPECT_CHI_SQUARE_OK(chi_square::compare(observed, expected));
}

} // namespace

TEST(PhaseFunction, DensitiesIntegrateToOne)
{
	EXPECT_NEAR(integral(UniformPhaseFunction(), 500), 1.0, 1e-5);
	EXPECT_NEAR(integral(RayleighPhaseFunction(), 500), 1.0, 1e-5);
	for(float g : {-0.9f, -0.3f, 0.f, 0.5f, 0.8f})
		EXPECT_NEAR(integral(HenyeyGreensteinPhaseFunction(constantG(g)), 500), 1.0, 1e-3) << g;
	const AtmosphereMedium hazy("haze", 1, 2.0, Vec4f(0, -6378135.f, 0, 1));
	EXPECT_NEAR(integral(*hazy.getPhaseFunction(), 550), 1.0, 1e-3);
}

TEST(PhaseFunction, SamplesMatchDensities)
{
	expectSamplesMatchDensity(UniformPhaseFunction(), 500);
	expectSamplesMatchDensity(RayleighPhaseFunction(), 500);
	for(float g : {-0.7f, 0.f, 0.3f, 0.9f})
		expectSamplesMatchDensity(HenyeyGreensteinPhaseFunction(constantG(g)), 500);
	// The atmosphere's mix at the ground (pos is on the sphere) with haze.
	const AtmosphereMedium hazy("haze", 1, 2.0, Vec4f(0, -6378135.f, 0, 1));
	expectSamplesMatchDensity(*hazy.getPhaseFunction(), 550);
}

TEST(PhaseFunction, HenyeyGreensteinClampsAndVariesWithWavelength)
{
	const Vec4f a(0, 0, 1, 0), b = normalise(Vec4f(0.2f, 0, 1, 0));
	// 0.999 is the limit to which larger values of g are clamped. Without it, g = 1 in the exact
	// forward direction would divide by zero, which the finiteness check below covers.
	const HenyeyGreensteinPhaseFunction at_limit(constantG(0.999f));
	for(float g : {1.f, 5.f})
		EXPECT_FLOAT_EQ(HenyeyGreensteinPhaseFunction(constantG(g)).scatterPDF(pos, a, b, 500),
		                at_limit.scatterPDF(pos, a, b, 500));
	const float backward = HenyeyGreensteinPhaseFunction(constantG(-1.f)).scatterPDF(pos, a, b, 500);
	EXPECT_NEAR(backward, HenyeyGreensteinPhaseFunction(constantG(-0.999f)).scatterPDF(pos, a, b, 500),
	            1e-3f * backward);
	EXPECT_TRUE(std::isfinite(at_limit.scatterPDF(pos, a, a, 500)));
	EXPECT_FALSE(at_limit.wavelengthDependent());
	// g = 0 is the uniform density.
	EXPECT_FLOAT_EQ(HenyeyGreensteinPhaseFunction(constantG(0.f)).scatterPDF(pos, a, b, 500), 0.07957747f);

	// g goes from backward scattering at 400 nm to forward scattering at 700 nm. b lies close to
	// the forward direction, so its density is lower at wl[0] = 400 than at wl[7] = 680.
	const double g_values[2] = {-0.5, 0.6};
	const HenyeyGreensteinPhaseFunction varying(Reference<Spectrum>(new SpectrumGraph(400, 700, 2, g_values, 1.0)));
	EXPECT_TRUE(varying.wavelengthDependent());
	SpectralVector wl, out;
	for(int i = 0; i < 8; ++i)
		wl[i] = 400.f + 40.f * i;
	// Evaluating eight wavelengths at once must agree with eight separate density calls.
	varying.evaluate(pos, a, b, wl, out);
	for(int i = 0; i < 8; ++i)
		EXPECT_FLOAT_EQ(out[i], varying.scatterPDF(pos, a, b, wl[i]));
	EXPECT_LT(out[0], out[7]);
}

TEST(PhaseFunction, RayleighEndsOfThePolarRange)
{
	const RayleighPhaseFunction r;
	const Vec4f dir = normalise(Vec4f(0.3f, -0.5f, 0.8f, 0));
	// The first sample number sets the polar angle, 0 for straight on and 1 for straight back. At
	// these two ends the azimuth from the second number has no effect.
	const Vec4f f = r.sampleDir(Vec2<float>(0.f, 0.3f), pos, dir, 500);
	const Vec4f back = r.sampleDir(Vec2<float>(1.f, 0.3f), pos, dir, 500);
	EXPECT_NEAR(dot(f, dir), 1.f, 1e-5f);
	EXPECT_NEAR(dot(back, dir), -1.f, 1e-5f);
}
