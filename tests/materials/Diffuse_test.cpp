/*
 * Checks the diffuse material's BSDF value against 1/pi times the expected colour, and the
 * cosine-weighted sampler at two points of its input square. The first test evaluates several
 * materials into one reused output f, so a 0 after a non-zero result shows that f was overwritten.
 * The second compares samples with the columns of the basis they were drawn in.
 */
#include "BsdfHarness.h"
#include "materials/ConstantSpectrumMatParameter.h"
#include "materials/Diffuse.h"
#include "materials/GeometrySampling.h"
#include "spectral/Spectral.h"
#include "spectral/UniformSpectrum.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
Reference<SpectrumMatParameter> constSpectrum(float v)
{
	return Reference<SpectrumMatParameter>(
	    new ConstantSpectrumMatParameter(Reference<Spectrum>(new UniformSpectrum(v))));
}
} // namespace

TEST(Diffuse, TriangleColoursAndClamping)
{
	EXPECT_EQ(Diffuse::randomTriangleColour(0).r, 0.0f);
	EXPECT_FLOAT_EQ(Diffuse::randomTriangleColour(1).r, 0.28f);
	EXPECT_FLOAT_EQ(Diffuse::randomTriangleColour(1).g, 0.48461538f);
	EXPECT_FLOAT_EQ(Diffuse::randomTriangleColour(2).r, 0.56f);
	EXPECT_FLOAT_EQ(Diffuse::randomTriangleColour(2).g, 0.26923078f);
	EXPECT_EQ(Diffuse::randomTriangleColour(2).b, 0.7f);

	BsdfHarness::Context c;
	FullHitInfo hit = BsdfHarness::makeHit(&c.exterior);
	hit.hit_info.sub_elem_index = 1;
	const SpectralVector wl = SpectralVector::filled(600);
	const Vec4f l(0, 0, 1, 0), v = normalise(Vec4f(0.2f, 0, 1, 0));
	PolarisationVec f;

	Reference<Material> coloured(new Diffuse({}, constSpectrum(0.3f), {}, {}, {}, {}, 0, true));
	coloured->evaluateBSDF(c.thread, hit, *BsdfHarness::bind(coloured), l, v, wl, false, f);
	SpectralVector expected;
	// The triangle's colour replaces the albedo: 0.3 does not enter the expected value, which is
	// colour / pi.
	Spectral::spectralReflectance(Diffuse::randomTriangleColour(1), wl, expected);
	EXPECT_NEAR(f[0], expected[0] * 0.318309873f, 1e-6f);

	// Colours without an albedo: nothing.
	Reference<Material> no_albedo(new Diffuse({}, constSpectrum(0), {}, {}, {}, {}, 0, true));
	no_albedo->evaluateBSDF(c.thread, hit, *BsdfHarness::bind(no_albedo), l, v, wl, false, f);
	EXPECT_EQ(f[0], 0.0f);

	// An albedo of 3 is clamped to 1, giving 1/pi, and the albedo of -1 below is clamped to 0.
	Reference<Material> bright(new Diffuse({}, constSpectrum(3), {}, {}, {}, {}, 0, false));
	bright->evaluateBSDF(c.thread, hit, *BsdfHarness::bind(bright), l, v, wl, false, f);
	EXPECT_EQ(f[0], 0.318309873f);
	Reference<Material> negative(new Diffuse({}, constSpectrum(-1), {}, {}, {}, {}, 0, false));
	negative->evaluateBSDF(c.thread, hit, *BsdfHarness::bind(negative), l, v, wl, false, f);
	EXPECT_EQ(f[0], 0.0f);

	// A shading normal leaning away from a grazing light: the cosine ratio is capped at 2.
	FullHitInfo leaning = hit;
	leaning.shading_normal = normalise(Vec4f(0.6f, 0, 0.8f, 0));
	leaning.setShadingBasisFromNormal();
	// The light's cosine is about 0.01 to the true normal and 0.6 + 0.008 = 0.608 to the shading
	// normal. Their ratio of about 61 is far above the cap, so the result is 2/pi.
	const Vec4f grazing = normalise(Vec4f(1, 0, 0.01f, 0));
	bright->evaluateBSDF(c.thread, leaning, *BsdfHarness::bind(bright), grazing, v, wl, false, f);
	EXPECT_FLOAT_EQ(f[0], 2 * 0.318309873f);
	// Light and viewer on different sides of the true surface: 0.
	bright->evaluateBSDF(c.thread, hit, *BsdfHarness::bind(bright), l, -v, wl, false, f);
	EXPECT_EQ(f[0], 0.0f);
}

TEST(Diffuse, ConcentricSamplerEdges)
{
	Matrix4f basis = GeometrySampling::basisForNormal(Vec4f(0, 0, 1, 0));
	// (0.5, 0.5) maps to the disc's centre, where a concentric mapping would divide 0 by 0 unless
	// that point is handled apart.
	const Vec4f centre = GeometrySampling::sampleHemisphereCosineWeighted(basis, Vec2<float>(0.5f, 0.5f));
	EXPECT_EQ(centre, basis.getColumn(2));
	// (0, 0.5) maps to (-1, 0) on the disc's rim, so the sample is minus the first tangent, with a
	// height of sqrt(1 - 1) = 0.
	const Vec4f edge = GeometrySampling::sampleHemisphereCosineWeighted(basis, Vec2<float>(0, 0.5f));
	const Vec4f minus_t = -basis.getColumn(0);
	EXPECT_NEAR(edge.x, minus_t.x, 1e-6f);
	EXPECT_NEAR(edge.y, minus_t.y, 1e-6f);
	EXPECT_NEAR(edge.z, 0.0f, 1e-6f);
}
