#pragma once

// One harness for every material's BSDF: chi-square of scatterSingleFreq against scatterPDF (eye and adjoint),
// a white-furnace bound, reciprocity, and scatter() consistent with the separate calls. Every check runs at a
// synthetic hit at the origin with all normals (0, 0, 1).

#include "geometry/FullHitInfo.h"
#include "geometry/TexCoordEvaluator.h"
#include "geometry/ThreadContext.h"
#include "materials/Material.h"
#include "materials/MaterialBinding.h"
#include "materials/VoidMedium.h"
#include "utils/MTwister.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace BsdfHarness
{
// One UV set "default": (u, v) = the hit's sub-element coordinates, partials the identity.
class TestTexCoords final : public TexCoordEvaluator
{
public:
	Vec2<float> getTexCoords(const HitInfo& hit, unsigned int) const override { return hit.sub_elem_coords; }
	unsigned int getNumTexCoordSets() const override { return 1; }
	void getUVPartialDerivs(const HitInfo&, unsigned int, float& ds_du, float& ds_dv, float& dt_du,
	                        float& dt_dv) const override
	{
		ds_du = 1;
		ds_dv = 0;
		dt_du = 0;
		dt_dv = 1;
	}
};

inline const TestTexCoords& testTexCoords()
{
	static const TestTexCoords t;
	return t;
}

// A hit at the origin with geometric and shading normal n (unit).
inline FullHitInfo makeHit(const Medium* exterior, const Vec4f& n = Vec4f(0, 0, 1, 0))
{
	FullHitInfo hit;
	hit.geometric_normal = n;
	hit.original_geometric_normal = n;
	hit.shading_normal = n;
	hit.setShadingBasisFromNormal();
	hit.hit_object = nullptr;
	hit.exterior_medium = exterior;
	hit.hitpos = Vec4f(0, 0, 0, 1);
	hit.hit_info = HitInfo(0, Vec2<float>(0.25f, 0.5f));
	hit.tex_coords = &testTexCoords();
	return hit;
}

inline Reference<MaterialBinding> bind(const Reference<Material>& material)
{
	Reference<MaterialBinding> binding(new MaterialBinding(material));
	material->bindUVSets({{"default", 0u}}, *binding);
	return binding;
}

inline Vec4f dirFromAngles(double cos_theta, double phi)
{
	const double s = std::sqrt(std::max(0.0, 1 - cos_theta * cos_theta));
	return Vec4f((float)(s * std::cos(phi)), (float)(s * std::sin(phi)), (float)cos_theta, 0);
}

// Arrival direction (pointing into the surface) for light or a viewer at theta from the normal.
inline Vec4f arrivalAt(double theta)
{
	return Vec4f((float)-std::sin(theta), 0, (float)-std::cos(theta), 0);
}

struct Context
{
	ThreadContext thread;
	VoidMedium exterior;
	MTwister rng{1234u};
	std::vector<float> samples;

	const float* draw(unsigned int n)
	{
		samples.resize(std::max(n, 1u));
		for(float& s : samples)
			s = std::min(rng.unitRandom(), 0.99999994f);
		return samples.data();
	}
};

// Upper tail test of a chi-square statistic with k degrees of freedom (Wilson-Hilferty), at z = 4.
inline bool chiSquareAcceptable(double chi2, int k, double& z_out)
{
	const double h = 2.0 / (9.0 * k);
	z_out = (std::cbrt(chi2 / k) - (1 - h)) / std::sqrt(h);
	return z_out < 4.0;
}

// Bins sampled directions on the sphere (equal-area in cos theta and phi) and compares the counts with
// N * integral of scatterPDF over each bin; failed samples are their own bin.
// With pool_lower (reflectors) every direction below the surface joins the failure bin, so the integration
// avoids the mirror map's singular Jacobian at the continuation of the arrival direction.
inline void checkChiSquare(const Material& mat, const MaterialBinding& binding, double theta, bool adjoint,
                           bool pool_lower, int sub, float wavelength = 550.0f, int n = 200000, int n_theta = 24,
                           int n_phi = 48)
{
	Context c;
	const FullHitInfo hit = makeHit(&c.exterior);
	const Vec4f arrival = arrivalAt(theta);
	const Vec4f reversed = -arrival;
	std::vector<double> observed(n_theta * n_phi + 1, 0.0);
	for(int i = 0; i < n; ++i)
	{
		bool delta = false;
		const float nan = std::numeric_limits<float>::quiet_NaN();
		Vec4f d(nan, nan, nan, 0);
		const float* s = c.draw(mat.getNumScatterSamples());
		// For reflectors a failed sample that still wrote its direction is binned by it (below the surface).
		const bool ok = mat.scatterSingleFreq(c.thread, s, mat.getNumScatterSamples(), hit, binding, wavelength,
		                                      arrival, adjoint, delta, d);
		if(!ok && (!pool_lower || !(std::fabs(d.length() - 1.0f) < 1e-3f)))
		{
			observed.back() += 1;
			continue;
		}
		ASSERT_FALSE(delta) << mat.debugName();
		ASSERT_NEAR(d.length(), 1.0f, 1e-3f);
		const double ct = std::max(-1.0, std::min(1.0, (double)d.z));
		double phi = std::atan2((double)d.y, (double)d.x);
		if(phi < 0)
			phi += 2 * M_PI;
		const int bt = std::min(n_theta - 1, (int)((ct + 1) / 2 * n_theta));
		const int bp = std::min(n_phi - 1, (int)(phi / (2 * M_PI) * n_phi));
		if(pool_lower && bt < n_theta / 2)
			observed.back() += 1;
		else
			observed[bt * n_phi + bp] += 1;
	}
	std::vector<double> expected(observed.size(), 0.0);
	double total_p = 0;
	const double d_ct = 2.0 / n_theta, d_phi = 2 * M_PI / n_phi;
	for(int bt = pool_lower ? n_theta / 2 : 0; bt < n_theta; ++bt)
		for(int bp = 0; bp < n_phi; ++bp)
		{
			double integral = 0;
			for(int i = 0; i < sub; ++i)
				for(int j = 0; j < sub; ++j)
				{
					const double ct = -1 + d_ct * (bt + (i + 0.5) / sub);
					const double phi = d_phi * (bp + (j + 0.5) / sub);
					integral += mat.scatterPDF(c.thread, hit, binding, dirFromAngles(ct, phi), reversed, wavelength,
					                           false, adjoint);
				}
			integral *= d_ct * d_phi / (sub * sub);
			expected[bt * n_phi + bp] = integral * n;
			total_p += integral;
		}
	expected.back() = std::max(0.0, 1 - total_p) * n;
	// Pool bins with small expectations.
	double chi2 = 0, pooled_o = 0, pooled_e = 0;
	int k = 0;
	for(size_t i = 0; i < observed.size(); ++i)
	{
		if(expected[i] < 5)
		{
			pooled_o += observed[i];
			pooled_e += expected[i];
			continue;
		}
		chi2 += (observed[i] - expected[i]) * (observed[i] - expected[i]) / expected[i];
		++k;
	}
	if(pooled_e >= 5 || pooled_o >= 5)
	{
		const double e = std::max(pooled_e, 1.0);
		chi2 += (pooled_o - e) * (pooled_o - e) / e;
		++k;
	}
	double z;
	EXPECT_TRUE(chiSquareAcceptable(chi2, std::max(k - 1, 1), z))
	    << mat.debugName() << " theta " << theta << (adjoint ? " adjoint" : " eye") << ": chi2 " << chi2 << " over "
	    << k << " bins (z " << z << "), pdf integral " << total_p;
}

// Importance-sampled estimate of the directional albedo, integral of f(sampled, -arrival) |cos| (eye mode);
// returns the mean and its standard error.
inline void furnace(const Material& mat, const MaterialBinding& binding, double theta, double& mean, double& sigma,
                    int n = 100000, float wavelength = 550.0f)
{
	Context c;
	const FullHitInfo hit = makeHit(&c.exterior);
	const Vec4f arrival = arrivalAt(theta);
	const SpectralVector wl = SpectralVector::filled(wavelength);
	double sum = 0, sum2 = 0;
	for(int i = 0; i < n; ++i)
	{
		bool delta;
		Vec4f d;
		PolarisationVec f;
		float pdf;
		const float* s = c.draw(mat.getNumScatterSamples());
		double v = 0;
		if(mat.scatter(c.thread, s, mat.getNumScatterSamples(), hit, binding, wl, arrival, false, delta, d, f, pdf) &&
		   pdf > 0)
			v = f[0] * std::fabs(d.z) / pdf;
		sum += v;
		sum2 += v * v;
	}
	mean = sum / n;
	sigma = std::sqrt(std::max(0.0, sum2 / n - mean * mean) / n);
}

// f(a, b) = f(b, a) for random pairs of directions above the surface.
inline void checkReciprocity(const Material& mat, const MaterialBinding& binding, float rel_tol = 1e-4f)
{
	Context c;
	const FullHitInfo hit = makeHit(&c.exterior);
	const SpectralVector wl = SpectralVector::filled(550.0f);
	for(int i = 0; i < 200; ++i)
	{
		const Vec4f a = dirFromAngles(c.rng.unitRandom(), 2 * M_PI * c.rng.unitRandom());
		const Vec4f b = dirFromAngles(c.rng.unitRandom(), 2 * M_PI * c.rng.unitRandom());
		PolarisationVec fab, fba;
		mat.evaluateBSDF(c.thread, hit, binding, a, b, wl, false, fab);
		mat.evaluateBSDF(c.thread, hit, binding, b, a, wl, false, fba);
		for(int k = 0; k < 8; ++k)
			ASSERT_NEAR(fab[k], fba[k], rel_tol * std::max(1.0f, std::fabs(fab[k])))
			    << mat.debugName() << " pair " << i;
	}
}

// scatter() = scatterSingleFreq at wavelength 7, evaluateBSDF at all 8, scatterPDF at wavelength 7.
inline void checkScatterConsistency(const Material& mat, const MaterialBinding& binding, double theta)
{
	Context c;
	const FullHitInfo hit = makeHit(&c.exterior);
	const Vec4f arrival = arrivalAt(theta);
	SpectralVector wl;
	for(int k = 0; k < 8; ++k)
		wl[k] = 420.0f + 35.0f * k;
	for(int adj = 0; adj < 2; ++adj)
		for(int i = 0; i < 200; ++i)
		{
			const float* s = c.draw(mat.getNumScatterSamples());
			bool delta1, delta2;
			Vec4f d1, d2;
			PolarisationVec f1, f2;
			float pdf1;
			const bool ok1 = mat.scatter(c.thread, s, mat.getNumScatterSamples(), hit, binding, wl, arrival, adj != 0,
			                             delta1, d1, f1, pdf1);
			const bool ok2 = mat.scatterSingleFreq(c.thread, s, mat.getNumScatterSamples(), hit, binding, wl[7],
			                                       arrival, adj != 0, delta2, d2);
			ASSERT_EQ(ok1, ok2);
			if(!ok1)
				continue;
			ASSERT_EQ(delta1, delta2);
			ASSERT_EQ(d1, d2);
			mat.evaluateBSDF(c.thread, hit, binding, d2, -arrival, wl, delta2, f2);
			for(int k = 0; k < 8; ++k)
				ASSERT_EQ(f1[k], f2[k]);
			ASSERT_EQ(pdf1, mat.scatterPDF(c.thread, hit, binding, d2, -arrival, wl[7], delta2, adj != 0));
		}
}

// One row of a material's table.
struct Case
{
	std::string name;
	std::function<Reference<Material>()> make;
	std::vector<double> angles; // incidence angles (radians) for the sampling checks
	double albedo;              // expected furnace value; NaN when not known
	double albedo_tol;          // absolute tolerance beyond 3 sigma
	bool reciprocal;
	bool sampled; // has non-delta sampling (chi-square)
	bool check_adjoint = true;
	int sub = 6;            // pdf integration points per bin and axis (more for sharp lobes)
	bool transmits = false; // samples below the surface are valid
};

inline void runAll(const Case& cs)
{
	Reference<Material> mat = cs.make();
	Reference<MaterialBinding> binding = bind(mat);
	for(double theta : cs.angles)
	{
		checkScatterConsistency(*mat, *binding, theta);
		if(cs.sampled)
		{
			checkChiSquare(*mat, *binding, theta, false, !cs.transmits, cs.sub);
			if(cs.check_adjoint)
				checkChiSquare(*mat, *binding, theta, true, !cs.transmits, cs.sub);
		}
		double mean, sigma;
		furnace(*mat, *binding, theta, mean, sigma);
		EXPECT_LE(mean, 1.0 + 3 * sigma + 1e-3) << cs.name << " theta " << theta;
		if(!std::isnan(cs.albedo))
		{
			EXPECT_NEAR(mean, cs.albedo, 3 * sigma + cs.albedo_tol) << cs.name << " theta " << theta;
		}
	}
	if(cs.reciprocal)
		checkReciprocity(*mat, *binding);
}
} // namespace BsdfHarness
