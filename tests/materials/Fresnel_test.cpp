#include "spectral/MatUtils.h"
#include "utils/MTwister.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Transmitted power of one polarisation from its amplitude coefficient.
float transmittance(float n1, float n2, float cos_i, float t)
{
	const float sin_t = std::sqrt(1 - cos_i * cos_i) * n1 / n2;
	const float cos_t = std::sqrt(1 - sin_t * sin_t);
	return n2 * cos_t / (n1 * cos_i) * t * t;
}
} // namespace

TEST(Fresnel, NormalIncidence)
{
	EXPECT_NEAR(MatUtils::dielectricFresnelReflectance(1.f, 1.5f, 1.f), 0.04f, 1e-7f);
	EXPECT_NEAR(MatUtils::dielectricFresnelReflectance(1.5f, 1.f, 1.f), 0.04f, 1e-7f);
	SpectralVector n = SpectralVector::filled(1.5f), k = SpectralVector::filled(0.f), out;
	MatUtils::conductorFresnelReflectance(n, k, 1.f, out);
	for(int i = 0; i < 8; ++i)
		EXPECT_NEAR(out[i], 0.04f, 1e-7f);
	// A metal at normal incidence: ((n-1)^2 + k^2) / ((n+1)^2 + k^2), per wavelength.
	for(int i = 0; i < 8; ++i)
	{
		n[i] = 0.2f + 0.1f * i;
		k[i] = 3.f + 0.2f * i;
	}
	MatUtils::conductorFresnelReflectance(n, k, 1.f, out);
	for(int i = 0; i < 8; ++i)
	{
		const float expected = ((n[i] - 1) * (n[i] - 1) + k[i] * k[i]) / ((n[i] + 1) * (n[i] + 1) + k[i] * k[i]);
		EXPECT_NEAR(out[i], expected, 1e-6f) << i;
	}
}

TEST(Fresnel, TotalInternalReflectionBoundary)
{
	const float critical_cos = std::sqrt(1 - 1 / 2.25f);
	float r_s, r_p, t_s, t_p;
	// Below the critical cosine everything is reflected.
	for(float cos_i : {0.f, 0.3f, critical_cos * 0.999f})
	{
		EXPECT_EQ(MatUtils::dielectricFresnelReflectance(1.5f, 1.f, cos_i), 1.f) << cos_i;
		MatUtils::dielectricAmplitudeReflectionAndTransmissionCoefficients(1.5f, 1.f, cos_i, r_s, r_p, t_s, t_p);
		EXPECT_EQ(r_s, 1.f);
		EXPECT_EQ(r_p, 1.f);
		EXPECT_EQ(t_s, 0.f);
		EXPECT_EQ(t_p, 0.f);
	}
	const float above = critical_cos * 1.01f;
	EXPECT_LT(MatUtils::dielectricFresnelReflectance(1.5f, 1.f, above), 1.f);
	MatUtils::dielectricAmplitudeReflectionAndTransmissionCoefficients(1.5f, 1.f, above, r_s, r_p, t_s, t_p);
	EXPECT_GT(t_s, 0.f);
}

TEST(Fresnel, EqualIndicesReflectNothing)
{
	for(float cos_i : {0.1f, 0.5f, 1.f})
	{
		EXPECT_NEAR(MatUtils::dielectricFresnelReflectance(1.33f, 1.33f, cos_i), 0.f, 1e-7f);
		float r_s, r_p, t_s, t_p;
		MatUtils::dielectricAmplitudeReflectionAndTransmissionCoefficients(1.33f, 1.33f, cos_i, r_s, r_p, t_s, t_p);
		// Single precision: cos_t is recomputed from sin_t.
		EXPECT_NEAR(r_s, 0.f, 1e-5f);
		EXPECT_NEAR(r_p, 0.f, 1e-5f);
		EXPECT_NEAR(t_s, 1.f, 1e-5f);
		EXPECT_NEAR(t_p, 1.f, 1e-5f);
	}
	const Vec4f dir(0.3f, -2.f, 0.5f, 0.f);
	Vec4f out;
	bool tir = true;
	MatUtils::refractInSurface(Vec4f(0, 1, 0, 0), dir, 1.2f, 1.2f, out, tir);
	EXPECT_FALSE(tir);
	const Vec4f unit = dir / dir.length();
	for(int i = 0; i < 4; ++i)
		EXPECT_NEAR(out[i], unit[i], 1e-6f);
}

// Reflected plus transmitted power is 1 for both polarisations, and the unpolarised reflectance
// is the mean of the two reflected powers.
TEST(Fresnel, PowerBalance)
{
	for(float n1 : {1.f, 1.5f})
		for(float cos_i = 0.05f; cos_i <= 1.f; cos_i += 0.05f)
		{
			const float n2 = 2.5f - n1;
			float r_s, r_p, t_s, t_p;
			MatUtils::dielectricAmplitudeReflectionAndTransmissionCoefficients(n1, n2, cos_i, r_s, r_p, t_s, t_p);
			const float R = MatUtils::dielectricFresnelReflectance(n1, n2, cos_i);
			EXPECT_NEAR(R, (r_s * r_s + r_p * r_p) / 2, 1e-6f);
			if(R < 1)
			{
				EXPECT_NEAR(r_s * r_s + transmittance(n1, n2, cos_i, t_s), 1.f, 1e-5f) << n1 << " " << cos_i;
				EXPECT_NEAR(r_p * r_p + transmittance(n1, n2, cos_i, t_p), 1.f, 1e-5f) << n1 << " " << cos_i;
			}
		}
	// In double precision too.
	EXPECT_NEAR(MatUtils::dielectricFresnelReflectance(1.0, 1.5, 1.0), 0.04, 1e-15);
}

TEST(Fresnel, RefractionObeysSnellOnEitherSide)
{
	const float n1 = 1.f, n2 = 1.5f;
	const Vec4f normal(0, 0, 1, 0);
	for(float angle = 0.f; angle < 1.5f; angle += 0.1f)
	{
		// Propagating downwards through the z = 0 plane.
		const Vec4f dir(std::sin(angle), 0.f, -std::cos(angle), 0.f);
		Vec4f a, b;
		bool tir_a = true, tir_b = true;
		MatUtils::refractInSurface(normal, dir, n1, n2, a, tir_a);  // normal facing the light
		MatUtils::refractInSurface(-normal, dir, n1, n2, b, tir_b); // normal facing away
		ASSERT_FALSE(tir_a || tir_b);
		EXPECT_NEAR(a.length(), 1.f, 1e-6f);
		EXPECT_NEAR(a[2], -std::sqrt(1 - a[0] * a[0]), 1e-6f); // still going down
		EXPECT_NEAR(n2 * a[0], n1 * std::sin(angle), 1e-5f);   // Snell
		EXPECT_NEAR(a[1], 0.f, 1e-7f);
		for(int i = 0; i < 4; ++i)
			EXPECT_NEAR(a[i], b[i], 1e-6f);
	}
	// A longer dir still gives a unit vector.
	Vec4f out;
	bool tir = true;
	MatUtils::refractInSurface(normal, Vec4f(0.3f, 0.f, -3.f, 0.f), n1, n2, out, tir);
	EXPECT_FALSE(tir);
	EXPECT_NEAR(out.length(), 1.f, 1e-6f);

	// Grazing from the denser side: no refraction.
	MatUtils::refractInSurface(normal, Vec4f(0.999f, 0.f, -0.0447f, 0.f), 1.5f, 1.f, out, tir);
	EXPECT_TRUE(tir);
}

TEST(MatUtils, NormalDensityIntegratesToOne)
{
	double integral = 0;
	for(double x = -10; x < 10; x += 0.001)
		integral += MatUtils::evalNormalDist(x, 1.0, 0.5) * 0.001;
	EXPECT_NEAR(integral, 1.0, 1e-6);
	EXPECT_NEAR(MatUtils::evalNormalDist(1.0, 1.0, 0.5), 1 / (0.5 * std::sqrt(2 * M_PI)), 1e-12);
}

// Chi-square of the Gaussian pairs against the normal distribution, in 20 bins of equal
// probability; the two members of a pair are also uncorrelated.
TEST(MatUtils, GaussianPairsFollowTheNormalDistribution)
{
	MTwister rng(1);
	const double sigma = 2.0;
	const int num_bins = 20, n = 20000;
	std::vector<int> counts(num_bins, 0);
	double sum_xy = 0;
	for(int i = 0; i < n; ++i)
	{
		const Vec2<double> g = MatUtils::boxMullerGaussian(sigma, rng);
		for(double v : {g.x, g.y})
		{
			const double u = 0.5 * (1 + std::erf(v / (sigma * std::sqrt(2.0))));
			++counts[std::min(num_bins - 1, (int)(u * num_bins))];
		}
		sum_xy += g.x * g.y;
	}
	const double expected = 2.0 * n / num_bins;
	double chi2 = 0;
	for(int c : counts)
		chi2 += (c - expected) * (c - expected) / expected;
	EXPECT_LT(chi2, 43.82); // 19 degrees of freedom, p = 0.001
	EXPECT_NEAR(sum_xy / n / (sigma * sigma), 0.0, 0.03);
}
