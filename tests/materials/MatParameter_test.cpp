/*
 * Pins the answers of constant material parameters, of the void medium, of the shading tangent
 * rule and of the wavelength sampler. The medium tests first fix the void's constants, then check
 * that the segment queries agree with the general ones for the void and for a scattering fog.
 * Results with one value per wavelength go to an output vector that the caller supplies.
 */
#include "geometry/FullHitInfo.h"
#include "geometry/ThreadContext.h"
#include "materials/BasicMedium.h"
#include "materials/ConstantDisplaceMatParameter.h"
#include "materials/ConstantScalarMatParameter.h"
#include "materials/ConstantSpectrumMatParameter.h"
#include "materials/ConstantVolumeParameter.h"
#include "materials/MaterialExcep.h"
#include "materials/PathTracingUtils.h"
#include "materials/UniformPhaseFunction.h"
#include "materials/VoidMedium.h"
#include "spectral/UniformSpectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(MatParameter, ConstantScalarZeroness)
{
	// Either sign of zero counts as zero, since -0.0f == 0.0f, while NaN equals nothing and so is
	// not zero.
	EXPECT_TRUE(ConstantScalarMatParameter(0.0f).isZero());
	EXPECT_TRUE(ConstantScalarMatParameter(-0.0f).isZero());
	EXPECT_FALSE(ConstantScalarMatParameter(std::numeric_limits<float>::quiet_NaN()).isZero());
	ConstantScalarMatParameter p(2.5f);
	EXPECT_TRUE(p.isConstant());
	EXPECT_EQ(p.constantEval(), 2.5f);
	EXPECT_FALSE(p.isTextureUsedDirectly(0));
}

TEST(MatParameter, ConstantDisplaceHasNoBump)
{
	ConstantDisplaceMatParameter p(0.1);
	EXPECT_EQ(p.constantEval(), 0.1f);
	EXPECT_FALSE(p.isZero());
	EXPECT_TRUE(ConstantDisplaceMatParameter(0.0).isZero());
	EXPECT_FALSE(ConstantDisplaceMatParameter(std::nan("")).isZero());
}

TEST(MatParameter, ConstantSpectrumAndVolumeReadTheSpectrum)
{
	Reference<Spectrum> s(new UniformSpectrum(0.25f));
	ConstantSpectrumMatParameter sp(s);
	ConstantVolumeParameter vp(s);
	SpectralVector wl = SpectralVector::filled(550.0f), out;
	// Starts from a value the spectrum cannot give, so an entry that eval leaves unwritten fails
	// the check.
	out.set(-1);
	ThreadContext context;
	vp.eval(context, Vec4f(0, 0, 0, 1), wl, out);
	for(int i = 0; i < 8; ++i)
		EXPECT_EQ(out[i], 0.25f);
	EXPECT_TRUE(vp.isHomogeneous());
	EXPECT_FALSE(sp.isZero());
	EXPECT_FALSE(sp.isTextureUsedDirectly(0));
}

TEST(VoidMedium, AnswersIgnoreArguments)
{
	VoidMedium m;
	ThreadContext context;
	const SpectralVector wl = SpectralVector::filled(500.0f);
	SpectralVector out;
	const Vec4f p(1, 2, 3, 1), d(0, 0, 1, 0);
	EXPECT_EQ(m.name, "void_medium");
	EXPECT_EQ(m.precedence, 1);
	EXPECT_TRUE(m.isVoid);
	// The largest finite float puts the sampled distance past the end of any segment, in line with
	// the density of 0 and the probability of 1 below.
	EXPECT_EQ(m.sampleDistance(context, p, d, wl, 0.5f, 10.0f), 3.4028235e+38f);
	EXPECT_EQ(m.distancePDF(context, p, d, wl, 1.0f, 10.0f), 0.0f);
	EXPECT_EQ(m.probabilityNotScattered(context, p, d, wl, 100.0f), 1.0f);
	m.transmittance(context, p, d, 5.0f, wl, out);
	for(int i = 0; i < 8; ++i)
		EXPECT_EQ(out[i], 1.0f);
	m.sigmaT(context, p, wl, out);
	for(int i = 0; i < 8; ++i)
		EXPECT_EQ(out[i], 0.0f);
	EXPECT_EQ(m.getPhaseFunction(), nullptr);
	EXPECT_EQ(m.IOR(), 1.0f);
}

// The builders' segment queries give the void medium's own answers, and ask any other medium.
TEST(VoidMedium, SegmentQueriesShortcutOnlyTheVoid)
{
	ThreadContext context;
	const SpectralVector wl = SpectralVector::filled(500.0f);
	const Vec4f p(1, 2, 3, 1), d(0, 0, 1, 0);
	VoidMedium v;
	auto constant = [](float x)
	{ return Reference<VolumeParameter>(new ConstantVolumeParameter(Reference<Spectrum>(new UniformSpectrum(x)))); };
	BasicMedium fog("fog", 2, 1.0f, 0.0f, constant(0.2f), std::make_unique<UniformPhaseFunction>(), constant(0.1f),
	                0.1f);
	for(const Medium* m : {static_cast<const Medium*>(&v), static_cast<const Medium*>(&fog)})
	{
		SpectralVector expected, got;
		m->transmittance(context, p, d, 5.0f, wl, expected);
		m->segmentTransmittance(context, p, d, 5.0f, wl, got);
		for(int i = 0; i < 8; ++i)
			EXPECT_EQ(got[i], expected[i]) << m->name;
		EXPECT_EQ(m->segmentProbabilityNotScattered(context, p, d, wl, 5.0f),
		          m->probabilityNotScattered(context, p, d, wl, 5.0f));
		EXPECT_EQ(m->segmentPhaseFunction(), m->getPhaseFunction());
	}
	// Agreement alone would also hold if the fog answered like the void, so these show that its
	// answers differ from 1, 1 and null.
	SpectralVector t;
	fog.segmentTransmittance(context, p, d, 5.0f, wl, t);
	EXPECT_LT(t[3], 1.0f);
	EXPECT_LT(fog.segmentProbabilityNotScattered(context, p, d, wl, 5.0f), 1.0f);
	EXPECT_NE(fog.segmentPhaseFunction(), nullptr);
}

TEST(FullHitInfo, ShadingTangentRule)
{
	// |nx| = |ny| takes the second rule.
	const float r = 1.0f / std::sqrt(3.0f);
	// The expected tangent is (0, nz, -ny) scaled to unit length, here (0, r, -r) / (r * sqrt(2)).
	const Vec4f t = shadingTangentForNormal(Vec4f(r, r, r, 0));
	EXPECT_EQ(t.x, 0.0f);
	EXPECT_NEAR(t.y, 1.0f / std::sqrt(2.0f), 1e-6f);
	EXPECT_NEAR(t.z, -1.0f / std::sqrt(2.0f), 1e-6f);
	FullHitInfo hit;
	hit.shading_normal = Vec4f(0, 0, 1, 0);
	hit.setShadingBasisFromNormal();
	// nx and ny are both 0, so the second rule applies again and gives (0, 1, 0). The next column
	// is normal x tangent = (-1, 0, 0), which keeps the basis right-handed.
	EXPECT_EQ(hit.shading_basis.getColumn(0), Vec4f(0, 1, 0, 0));
	EXPECT_EQ(hit.shading_basis.getColumn(1), Vec4f(-1, 0, 0, 0));
	EXPECT_EQ(hit.shading_basis.getColumn(3), Vec4f(0, 0, 0, 1));
}

TEST(PathTracingUtils, WavelengthsAreStratifiedWithTheEighthUniform)
{
	SpectralVector wl;
	PathTracingUtils::sampleWavelengths(Vec2<float>(0.5f, 0.0f), wl);
	// The second coordinate shifts the first seven samples within bands 300 / 7 wide, and the
	// first coordinate places the eighth: 400 + 0.5 * 300 = 550.
	EXPECT_EQ(wl[0], 400.0f);
	// 400 + 6 * 300 / 7 is 657.142857, whose nearest float is one step higher, so this exact match
	// depends on the order of the float operations.
	EXPECT_EQ(wl[6], 657.142822f);
	EXPECT_EQ(wl[7], 550.0f);
	// 0.99999994f is the largest float below 1 and puts each of the seven at the top of its band;
	// the tolerance below allows for rounding onto the edge.
	PathTracingUtils::sampleWavelengths(Vec2<float>(0.0f, 0.99999994f), wl);
	for(int k = 0; k < 7; ++k)
	{
		EXPECT_GE(wl[k], 400.0f + k * 300.0f / 7 - 1e-3f);
		EXPECT_LT(wl[k], 400.0f + (k + 1) * 300.0f / 7 + 1e-3f);
	}
	EXPECT_EQ(wl[7], 400.0f);
}
