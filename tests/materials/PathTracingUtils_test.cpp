// Media bookkeeping at surfaces: precedence rules, exterior medium, media-list updates.

#include "materials/MediaList.h"
#include "materials/Medium.h"
#include "materials/PathTracingUtils.h"

#include <gtest/gtest.h>

namespace
{
// Differs from its siblings just by precedence and address, which is what the bookkeeping looks
// at. The optical methods return the values of a clear medium.
class PrecedenceMedium final : public Medium
{
public:
	explicit PrecedenceMedium(int precedence)
	    : Medium("m", precedence, false, false)
	{
	}
	bool dispersive() const override { return false; }
	float IOR() const override { return 1; }
	float cauchyBCoeff() const override { return 0; }
	float sampleDistance(ThreadContext&, const Vec4f&, const Vec4f&, const SpectralVector&, float, float) const override
	{
		// The largest finite float, meaning that no scattering happens within reach.
		return 3.4028235e+38f;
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

TEST(PathTracingUtils, WavelengthTableAtTheCorners)
{
	SpectralVector wl;
	// At the low corner the first seven wavelengths start at 400 and are 300 / 7, about 42.86 nm,
	// apart, so wl[6] is about 657.14. The eighth is placed separately and also starts at 400.
	PathTracingUtils::sampleWavelengths(Vec2<float>(0, 0), wl);
	EXPECT_EQ(wl[7], 400.0f);
	for(int k = 0; k < 7; ++k)
		EXPECT_NEAR(wl[k], 400.0 + k * 300.0 / 7, 1e-3);
	// At the high corner the group of seven has moved up by one spacing, so wl[6] goes from 657.14
	// to 700, while the eighth has crossed the whole range.
	PathTracingUtils::sampleWavelengths(Vec2<float>(1, 1), wl);
	EXPECT_EQ(wl[7], 700.0f);
	EXPECT_NEAR(wl[6], 700.0, 1e-3);
}

TEST(PathTracingUtils, ShouldProcessScatterPrecedenceTable)
{
	// mid and mid2 are different media of equal precedence, so the table can tell a comparison of
	// precedences from a comparison of pointers.
	PrecedenceMedium low(1), mid(2), mid2(2), high(3);
	// One crossing of a surface: the medium inside it, the media the path is in with the highest
	// precedence last, the direction of the crossing, and whether the surface counts as real. In
	// the table, P is the interior's precedence and T that of the last medium in the list.
	struct Case
	{
		const Medium* interior;
		std::vector<const Medium*> list;
		bool entering;
		bool expected;
	};
	const Case cases[] = {
	    {nullptr, {&low}, true, true},            // no interior: always a real surface
	    {&high, {&low, &mid}, true, true},        // P > T
	    {&high, {&low, &mid}, false, true},       //
	    {&low, {&low, &mid}, true, false},        // P < T: passes through
	    {&low, {&low, &mid}, false, false},       //
	    {&mid, {&low, &mid2}, true, false},       // equal, entering: passes
	    {&mid, {&low, &mid}, false, true},        // equal, leaving the only one of that precedence
	    {&mid, {&low, &mid, &mid2}, false, false} // equal, leaving while another of it remains
	};
	int i = 0;
	for(const Case& c : cases)
	{
		// A new list for each case keeps the rows independent. The vectors are already in order of
		// precedence, which matters because setting from a vector does not sort.
		MediaList media;
		media.setFromVector(c.list);
		EXPECT_EQ(PathTracingUtils::shouldProcessScatter(c.interior, c.entering, media), c.expected) << "case " << i;
		++i;
	}
}

TEST(PathTracingUtils, ExternalMediumForListsOfSizeZeroOneTwo)
{
	PrecedenceMedium a(1), b(2);
	MediaList media;
	// Entering, the medium outside is the last one in the list. Leaving, it is the one before the
	// last, because the last is the medium being left. A list too short for either gives null.
	EXPECT_EQ(PathTracingUtils::getExternalMedium(true, media), nullptr);
	EXPECT_EQ(PathTracingUtils::getExternalMedium(false, media), nullptr);
	media.setFromVector({&a});
	EXPECT_EQ(PathTracingUtils::getExternalMedium(true, media), &a);
	EXPECT_EQ(PathTracingUtils::getExternalMedium(false, media), nullptr);
	media.setFromVector({&a, &b});
	EXPECT_EQ(PathTracingUtils::getExternalMedium(true, media), &b);
	EXPECT_EQ(PathTracingUtils::getExternalMedium(false, media), &a);
}

TEST(PathTracingUtils, UpdateMediaListAddsAndRemoves)
{
	PrecedenceMedium a(1), b(2);
	MediaList media;
	media.setFromVector({&a});
	// A surface without an interior medium changes nothing, yet still counts as a successful
	// update.
	EXPECT_TRUE(PathTracingUtils::updateMediaList(true, nullptr, media));
	EXPECT_EQ(media.size(), 1u);
	EXPECT_TRUE(PathTracingUtils::updateMediaList(true, &b, media));
	// b has the higher precedence, so it goes behind a and becomes the current medium. Leaving it
	// makes a current again.
	EXPECT_EQ(media.back(), &b);
	EXPECT_TRUE(PathTracingUtils::updateMediaList(false, &b, media));
	EXPECT_EQ(media.back(), &a);
	// Leaving a medium the path is not in.
	EXPECT_FALSE(PathTracingUtils::updateMediaList(false, &b, media));
	// The failed removal must leave the list as it was.
	EXPECT_EQ(media.size(), 1u);
}
