// Absolute albedos of the glossy materials against values that do not come from their own code: the directional
// reflectance and transmittance by brute-force quadrature of evaluateBSDF over the sphere, compared with closed
// forms (the Ashikhmin-Shirley lobe of a perfect coat at normal incidence; the Fresnel equations in the smooth
// limit of the rough dielectric), and the sampler's estimate compared with the quadrature.
#include "BsdfHarness.h"
#include "PhongTables.h"
#include "TestMedium.h"
#include "materials/ConstantScalarMatParameter.h"
#include "materials/ConstantSpectrumMatParameter.h"
#include "materials/Phong.h"
#include "materials/PhongEnergyManager.h"
#include "materials/Translucent.h"
#include "spectral/SpectrumGraph.h"
#include "spectral/UniformSpectrum.h"
#include "utils/PrintOutput.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

class NullOutput final : public PrintOutput
{
public:
	void print(const std::string&) override {}
	void printStr(const std::string&) override {}
};

Reference<SpectrumMatParameter> constSpectrum(float v)
{
	return Reference<SpectrumMatParameter>(
	    new ConstantSpectrumMatParameter(Reference<Spectrum>(new UniformSpectrum(v))));
}

Reference<ScalarMatParameter> constScalar(float v)
{
	return Reference<ScalarMatParameter>(new ConstantScalarMatParameter(v));
}

// A coat of Fresnel weight 1 (Schlick with normal reflectivity 1) and no diffuse base.
Reference<Material> perfectCoat(float e, bool tables)
{
	static NullOutput out;
	return Reference<Material>(new Phong({}, {}, constSpectrum(1.0f), {}, {}, constScalar(e), {}, {}, 0, "", 1.0f, 1.5f,
	                                     tables, tables, 1.0f, out, PhongTablesEnvironment::cacheDir()));
}

// Integral of f(a, b) |a.n| over the directions a within `width` of `axis`, split by the side of the surface a lies
// on: midpoints in polar angle and azimuth around the axis, evaluated straight from evaluateBSDF.
struct Albedo
{
	double reflected = 0, transmitted = 0;
};

Albedo quadrature(const Material& mat, const MaterialBinding& binding, const Vec4f& b, const Vec4f& axis, double width,
                  int n_theta = 600, int n_phi = 400)
{
	BsdfHarness::Context c;
	const FullHitInfo hit = BsdfHarness::makeHit(&c.exterior);
	const SpectralVector wl = SpectralVector::filled(550.0f);
	// A frame around the axis.
	const Vec4f t1 = std::fabs(axis.x) > 0.5f ? normalise(cross(axis, Vec4f(0, 1, 0, 0)))
	                                          : normalise(cross(axis, Vec4f(1, 0, 0, 0)));
	const Vec4f t2 = cross(axis, t1);
	Albedo r;
	for(int i = 0; i < n_theta; ++i)
	{
		const double theta = width * (i + 0.5) / n_theta, ct = std::cos(theta), st = std::sin(theta);
		for(int j = 0; j < n_phi; ++j)
		{
			const double phi = 2 * M_PI * (j + 0.5) / n_phi;
			const Vec4f a =
			    normalise(t1 * (float)(st * std::cos(phi)) + t2 * (float)(st * std::sin(phi)) + axis * (float)ct);
			PolarisationVec f;
			mat.evaluateBSDF(c.thread, hit, binding, a, b, wl, false, f);
			const double v = f[0] * std::fabs((double)a.z) * st * width * 2 * M_PI / ((double)n_theta * n_phi);
			(a.z * b.z > 0 ? r.reflected : r.transmitted) += v;
		}
	}
	return r;
}

// The Ashikhmin-Shirley coat with Fresnel weight 1 seen along the normal: the mirrored direction of a half vector
// at theta is at 2 theta, so the albedo is the integral over theta < pi/4 of (e + 1) cos^e sin cos(2 theta).
double perfectCoatNormalAlbedo(double e)
{
	return 2 * (e + 1) / (e + 3) * (1 - std::pow(2.0, -(e + 3) / 2)) - (1 - std::pow(2.0, -(e + 1) / 2));
}

// Unpolarised Fresnel reflectance from index n1 into n2 at incidence cosine c.
double fresnelReflectance(double n1, double n2, double c)
{
	const double s2 = (n1 / n2) * (n1 / n2) * (1 - c * c);
	if(s2 >= 1)
		return 1;
	const double ct = std::sqrt(1 - s2);
	const double rs = (n1 * c - n2 * ct) / (n1 * c + n2 * ct), rp = (n1 * ct - n2 * c) / (n1 * ct + n2 * c);
	return 0.5 * (rs * rs + rp * rp);
}

const Vec4f up(0, 0, 1, 0);

} // namespace

TEST(BsdfAbsolute, PhongCoatAlbedo)
{
	for(const float e : {10.0f, 100.0f})
	{
		const double expected = perfectCoatNormalAlbedo(e);
		// Without tables the coat reflects its single-scattering albedo, by quadrature and by its sampler.
		const Reference<Material> plain = perfectCoat(e, false);
		const Reference<MaterialBinding> plain_binding = BsdfHarness::bind(plain);
		const Albedo q = quadrature(*plain, *plain_binding, up, up, M_PI / 2);
		EXPECT_NEAR(q.reflected, expected, 2e-3 * expected) << "exponent " << e;
		double mean, sigma;
		BsdfHarness::furnace(*plain, *plain_binding, 0.0, mean, sigma, 100000);
		EXPECT_NEAR(mean, q.reflected, 3 * sigma + 1e-3) << "exponent " << e;
		// The energy table compensates exactly that loss: 1 / albedo at normal incidence, and a coat that then
		// reflects everything.
		NullOutput out;
		const SpectrumGraph* curve =
		    PhongEnergyManager::instance->getEnergyGraph(PhongTablesEnvironment::cacheDir(), e, out);
		ASSERT_NE(curve, nullptr);
		EXPECT_NEAR(curve->getValueForWavelen(1.0f) * expected, 1.0, 5e-3) << "exponent " << e;
		const Reference<Material> compensated = perfectCoat(e, true);
		const Reference<MaterialBinding> compensated_binding = BsdfHarness::bind(compensated);
		for(const double theta : {0.0, 0.7})
		{
			const Vec4f b = -BsdfHarness::arrivalAt(theta);
			const Albedo c = quadrature(*compensated, *compensated_binding, b, up, M_PI / 2);
			EXPECT_NEAR(c.reflected, 1.0, 1e-2) << "exponent " << e << " theta " << theta;
		}
	}
}

// Nearly smooth, the rough dielectric reflects and transmits what the Fresnel equations give, seen from outside
// and (transmission) from inside; rough or smooth, its sampler's estimate of the albedo is the quadrature's.
TEST(BsdfAbsolute, TranslucentAlbedo)
{
	static TestMedium glass(1.5f);
	for(const float e : {1e4f, 10.0f})
	{
		const Reference<Material> m(new Translucent({}, constScalar(e), &glass, {}, {}, {}, {}, {}, 0));
		const Reference<MaterialBinding> binding = BsdfHarness::bind(m);
		for(const double theta : {0.0, 0.6})
		{
			const Vec4f b = -BsdfHarness::arrivalAt(theta);
			Albedo total = quadrature(*m, *binding, b, up, M_PI, 1200, 400);
			if(e > 1000)
			{
				const double st = std::sin(theta) / 1.5;
				const Vec4f mirror(-b.x, -b.y, b.z, 0), refracted((float)-st, 0, -(float)std::sqrt(1 - st * st), 0);
				const double F = fresnelReflectance(1.0, 1.5, std::cos(theta));
				total.reflected = quadrature(*m, *binding, b, mirror, 0.12).reflected;
				total.transmitted = quadrature(*m, *binding, b, refracted, 0.2).transmitted;
				EXPECT_NEAR(total.reflected, F, 1e-2 * F) << "theta " << theta;
				EXPECT_NEAR(total.transmitted, 1 - F, 2e-3) << "theta " << theta;
				// From inside towards the outside, at the angle that refracts to theta.
				const Vec4f b_in((float)std::sin(theta) / 1.5f, 0, -(float)std::sqrt(1 - st * st), 0);
				const Vec4f out_dir((float)-std::sin(theta), 0, (float)std::cos(theta), 0);
				const double F_in = fresnelReflectance(1.5, 1.0, std::sqrt(1 - st * st));
				EXPECT_NEAR(quadrature(*m, *binding, b_in, out_dir, 0.3).transmitted, 1 - F_in, 2e-3)
				    << "theta " << theta;
			}
			double mean, sigma;
			BsdfHarness::furnace(*m, *binding, theta, mean, sigma, 100000);
			EXPECT_NEAR(mean, total.reflected + total.transmitted, 3 * sigma + 2e-3)
			    << "exponent " << e << " theta " << theta;
			EXPECT_LE(total.reflected + total.transmitted, 1.0 + 2e-3) << "exponent " << e << " theta " << theta;
		}
	}
}
