/*
 * Checks the order a MediaList keeps as media are added, removed and set from a vector, then the
 * values of a medium that does not scatter and the closed-form helpers for constant extinction.
 * The list hands back the pointers it was given, so the checks compare addresses of media on the
 * test's stack. The first test carries one list from step to step, so its later checks depend on
 * the additions and removals before them.
 */
#include "geometry/ThreadContext.h"
#include "materials/MediaList.h"
#include "materials/VoidMedium.h"

#include <gtest/gtest.h>

#include <cfloat>

namespace
{

// A clear, non-scattering medium: the list tests need just its name, its precedence and its
// address.
class NamedMedium final : public Medium
{
public:
	NamedMedium(const std::string& n, int p)
	    : Medium(n, p, false, false)
	{
	}
	bool dispersive() const override { return false; }
	float IOR() const override { return 1; }
	float cauchyBCoeff() const override { return 0; }
	float sampleDistance(ThreadContext&, const Vec4f&, const Vec4f&, const SpectralVector&, float, float) const override
	{
		return 0;
	}
	float distancePDF(ThreadContext&, const Vec4f&, const Vec4f&, const SpectralVector&, float, float) const override
	{
		return 0;
	}
	float probabilityNotScattered(ThreadContext&, const Vec4f&, const Vec4f&, const SpectralVector&,
	                              float) const override
	{
		return 1;
	}
	void transmittance(ThreadContext&, const Vec4f&, const Vec4f&, float, const SpectralVector&,
	                   SpectralVector& out) const override
	{
		out.set(1);
	}
	void sigmaScatter(ThreadContext&, const Vec4f&, const SpectralVector&, SpectralVector& out) const override
	{
		out.set(0);
	}
	float sigmaT(ThreadContext&, const Vec4f&, float) const override { return 0; }
	void sigmaT(ThreadContext&, const Vec4f&, const SpectralVector&, SpectralVector& out) const override { out.set(0); }
	const PhaseFunction* getPhaseFunction() const override { return nullptr; }
};

} // namespace

TEST(MediaList, KeepsPrecedenceOrderStable)
{
	const NamedMedium a("a", 2), b("b", 1), c("c", 2);
	MediaList list;
	EXPECT_EQ(list.countMediaWithPrecedence(1), 0u);
	EXPECT_EQ(list.back(), nullptr);
	list.addMaterial(&a);
	list.addMaterial(&b);
	list.addMaterial(&c);
	ASSERT_EQ(list.size(), 3u);
	// b was added second but has the lowest precedence, so it moves to the front. a and c share
	// precedence 2 and keep the order in which they were added.
	EXPECT_EQ(list[0], &b);
	EXPECT_EQ(list[1], &a);
	EXPECT_EQ(list[2], &c);
	EXPECT_EQ(list.countMediaWithPrecedence(2), 2u);

	// Entered twice, left once: stays once; the earliest copy goes.
	list.addMaterial(&b);
	EXPECT_TRUE(list.removeMaterial(&b));
	EXPECT_EQ(list.size(), 3u);
	EXPECT_EQ(list[0], &b);
	const NamedMedium absent("x", 0);
	EXPECT_FALSE(list.removeMaterial(&absent));
	EXPECT_EQ(list.size(), 3u);

	// Setting from a vector keeps the given order and does not sort: the precedences here run 2,
	// 1, 2.
	list.setFromVector({&c, &b, &a});
	EXPECT_EQ(list[0], &c);
	EXPECT_EQ(list.back(), &a);
	testing::internal::CaptureStdout();
	list.debugPrint();
	EXPECT_EQ(testing::internal::GetCapturedStdout(),
	          "----------MediaList---------\n0: c\n1: b\n2: a\n----------------------------\n");
}

TEST(Medium, VoidMediumAndConstantExtinctionHelpers)
{
	ThreadContext context;
	const VoidMedium v;
	const Vec4f pos(1, 2, 3, 1), dir(0, 0, 1, 0);
	SpectralVector wl = SpectralVector::filled(500.f), out;
	EXPECT_EQ(v.sampleDistance(context, pos, dir, wl, 0.7f, 10.f), FLT_MAX);
	EXPECT_EQ(v.distancePDF(context, pos, dir, wl, 1.f, 10.f), 0.f);
	EXPECT_EQ(v.probabilityNotScattered(context, pos, dir, wl, 5.f), 1.f);
	v.transmittance(context, pos, dir, 100.f, wl, out);
	for(int i = 0; i < 8; ++i)
		EXPECT_EQ(out[i], 1.f);
	EXPECT_EQ(v.getName(), "void_medium");
	EXPECT_EQ(v.getPrecedence(), 1);

	EXPECT_EQ(Medium::sampleDistanceConstantExtinction(0.f, 3.f), 0.f);
	// -ln(1 - 0.999999) / 3 is about 4.6, so a sample close to 1 gives a long but finite distance.
	EXPECT_GT(Medium::sampleDistanceConstantExtinction(0.999999f, 3.f), 4.f);
	// The density is 3 * exp(-3 * d), which at distance 0 is the extinction itself.
	EXPECT_EQ(Medium::distancePDFConstantExtinction(0.f, 3.f), 3.f);
	EXPECT_FLOAT_EQ(Medium::probabilityNotScatteredConstantExtinction(0.5f, 2.f), std::exp(-1.f));
}
