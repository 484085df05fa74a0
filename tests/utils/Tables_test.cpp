/*
 * Checks three numeric helpers: the bilinear InterpolatedTable, the cumulative table of
 * Distribution1 and the Douglas-Peucker line simplifier. The table tests build a small grid whose
 * values reveal their cell, then read it through lookup, which also compares all eight output
 * components. The simplifier tests go through simplify, which checks that the returned points and
 * indices agree before the case compares the indices.
 */
#include "utils/Array2d.h"
#include "utils/Distribution1.h"
#include "utils/DouglasPeuckerAlg.h"
#include "utils/InterpolatedTable.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace
{

// An eight-float vector indexed like the spectral vectors.
struct Eight
{
	float& operator[](int i) { return e[i]; }
	const float& operator[](int i) const { return e[i]; }
	float e[8];
};

Eight filled(float v)
{
	Eight r;
	for(float& x : r.e)
		x = v;
	return r;
}

// 3 columns over 400..700 nm, 4 rows over 0..1; cell (x, y) = 10 * y + x.
InterpolatedTable makeTable()
{
	// The size is given as width then height, and the x range in metres: 4e-7 is 400 nm.
	Array2d<float> a(3, 4);
	for(unsigned y = 0; y < 4; ++y)
		for(unsigned x = 0; x < 3; ++x)
			a.elem(x, y) = 10.0f * y + x;
	return InterpolatedTable(a, 4e-7f, 7e-7f, 0.0f, 1.0f);
}

float lookup(const InterpolatedTable& t, float wavelength, float y)
{
	const Eight w = filled(wavelength);
	// The unlikely start value exposes an output that is never written.
	Eight out = filled(-999.0f);
	t.getValues(w, y, out);
	// Equal wavelengths must give equal components. NaN differs from itself, so it needs its own
	// test.
	for(int i = 1; i < 8; ++i)
		EXPECT_TRUE(out[0] == out[i] || (std::isnan(out[0]) && std::isnan(out[i])));
	return out[0];
}

} // namespace

TEST(Tables, InterpolatedTableStoresNanometres)
{
	const InterpolatedTable t = makeTable();
	EXPECT_EQ(400.0f, t.getStartX());
	EXPECT_EQ(700.0f, t.getEndX());
	EXPECT_EQ(3u, t.getWidth());
	EXPECT_EQ(4u, t.getHeight());
	EXPECT_EQ(21.0f, t.getCell(1, 2));
}

TEST(Tables, InterpolatedTableGridPointsAreExact)
{
	const InterpolatedTable t = makeTable();
	// Each column covers 300 / 3 = 100 nm and each row 1 / 4 = 0.25. The last column therefore
	// sits at 600 nm and not at the range's end of 700.
	for(int y = 0; y < 4; ++y)
		for(int x = 0; x < 3; ++x)
			EXPECT_EQ(10.0f * y + x, lookup(t, 400.0f + 100.0f * x, 0.25f * y)) << x << "," << y;
}

TEST(Tables, InterpolatedTableIsBilinear)
{
	const InterpolatedTable t = makeTable();
	// 450 nm is column 0.5 and 0.125 is row 0.5, so the value is 10 * 0.5 + 0.5 = 5.5.
	EXPECT_NEAR(5.5f, lookup(t, 450.0f, 0.125f), 1e-4f);
	EXPECT_NEAR(0.5f + 2.5f, lookup(t, 450.0f, 0.0625f), 1e-4f);
	// Below the start: linear extrapolation from the first cells.
	EXPECT_NEAR(-0.5f, lookup(t, 350.0f, 0.0f), 1e-4f);
	// This is row -0.5, hence 10 * -0.5 = -5: rows extrapolate below the start just as columns do.
	EXPECT_NEAR(-5.0f, lookup(t, 400.0f, -0.125f), 1e-4f);

	// Each component from its own wavelength.
	Eight w, out;
	// 25 nm is a quarter of a column, so component i reads 0.25 * i.
	for(int i = 0; i < 8; ++i)
		w[i] = 400.0f + 25.0f * i;
	t.getValues(w, 0.0f, out);
	for(int i = 0; i < 8; ++i)
		EXPECT_NEAR(std::min(0.25f * i, 2.0f), out[i], 1e-4f) << i;

	// The plain-array form gives the same.
	float out2[8];
	t.getValues(w.e, 0.0f, out2);
	for(int i = 0; i < 8; ++i)
		EXPECT_EQ(out[i], out2[i]);
}

TEST(Tables, InterpolatedTableClampsAtAndBeyondTheEnd)
{
	const InterpolatedTable t = makeTable();
	const float inf = std::numeric_limits<float>::infinity();
	struct Case
	{
		float wavelength, y, expected;
	};
	// Past the last cell the position is held there with no extrapolation: 650 nm is column 2.5,
	// held at 2, and row 3 gives 32. Infinity and 1e30 must be limited before they become an
	// index.
	const Case cases[] = {
	    {700.0f, 1.0f, 32.0f}, {650.0f, 0.75f, 32.0f}, {1e30f, 1e30f, 32.0f}, {inf, inf, 32.0f},
	    {700.0f, 0.0f, 2.0f},  {400.0f, 5.0f, 30.0f},  {5e9f, 0.5f, 22.0f},
	};
	for(const Case& c : cases)
		EXPECT_EQ(c.expected, lookup(t, c.wavelength, c.y)) << c.wavelength << "," << c.y;

	// Far below the start and not-a-number read only the first cells (checked by the sanitizers).
	EXPECT_NEAR(-1.0f - 20.0f, lookup(t, 300.0f, -0.5f), 1e-4f);
	(void)lookup(t, -1e30f, -1e30f);
	(void)lookup(t, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN());
}

TEST(Tables, InterpolatedTableOfOneCellAndOfNone)
{
	Array2d<float> one(1, 1);
	one.elem(0, 0) = 7.0f;
	const InterpolatedTable t(one, 4e-7f, 7e-7f, 0.0f, 1.0f);
	EXPECT_EQ(7.0f, lookup(t, 500.0f, 0.5f));
	EXPECT_EQ(7.0f, lookup(t, 900.0f, 9.0f));

	const InterpolatedTable empty(Array2d<float>(0, 0), 4e-7f, 7e-7f, 0.0f, 1.0f);
	// A table without cells gives 0.
	EXPECT_EQ(0.0f, lookup(empty, 500.0f, 0.5f));
}

TEST(Tables, Distribution1CdfAndLookup)
{
	// Three weights make four entries, the last one closing the table at 1. Lookup entry i is the
	// first index whose cumulative value exceeds i / 4: for i = 1 that is 0.5 at index 1, as 0.25
	// does not exceed itself.
	const Distribution1 d({0.25f, 0.25f, 0.5f});
	ASSERT_EQ(4u, d.getNumEntries());
	const float cdf[] = {0.25f, 0.5f, 1.0f, 1.0f};
	const uint32_t lookup[] = {0, 1, 2, 2};
	for(int i = 0; i < 4; ++i)
	{
		EXPECT_EQ(cdf[i], d.getCdf()[i]) << i;
		EXPECT_EQ(lookup[i], d.getLookup()[i]) << i;
	}
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(d.getCdf()) % 64);
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(d.getLookup()) % 64);

	// An empty weight list still gets the closing entry, unlike the default object below, which
	// has no storage.
	const Distribution1 none(std::vector<float>{});
	ASSERT_EQ(1u, none.getNumEntries());
	EXPECT_EQ(1.0f, none.getCdf()[0]);
	EXPECT_EQ(0u, none.getLookup()[0]);

	const Distribution1 empty;
	EXPECT_EQ(0u, empty.getNumEntries());
	EXPECT_EQ(nullptr, empty.getCdf());
}

TEST(Tables, Distribution1WeightsShortOfOneEndAtTheLastEntry)
{
	// The cumulative values are 0.1, 0.2 and 1, so the positions 1/3 and 2/3 both lead to the last
	// entry.
	const Distribution1 d({0.1f, 0.1f});
	const uint32_t lookup[] = {0, 2, 2};
	for(int i = 0; i < 3; ++i)
		EXPECT_EQ(lookup[i], d.getLookup()[i]) << i;
}

namespace
{

struct Simplified
{
	std::vector<Vec2<float>> points;
	std::vector<unsigned int> indices;
};

Simplified simplify(const std::vector<Vec2<float>>& in, float epsilon)
{
	Simplified s;
	s.points.push_back(Vec2<float>(9, 9)); // cleared first
	s.indices.push_back(99);
	DouglasPeuckerAlg::approximate(in, s.points, s.indices, epsilon);
	EXPECT_EQ(s.points.size(), s.indices.size());
	for(size_t i = 0; i < s.points.size(); ++i)
		EXPECT_EQ(in[s.indices[i]], s.points[i]);
	return s;
}

} // namespace

TEST(Tables, DouglasPeucker)
{
	using V = Vec2<float>;
	struct Case
	{
		const char* what;
		std::vector<V> points;
		float epsilon;
		std::vector<unsigned int> kept;
	};
	// A lone point is both first and last, so its index appears twice. In the tie case the split
	// at 1 leaves point 2 about 0.45 from the new chord, below 0.5, so it is dropped. In the
	// nested case point 1 is just 0.2 from the first chord, but about 0.72 from the chord between
	// points 0 and 2, so it is kept.
	const Case cases[] = {
	    {"straight line", {V(0, 0), V(1, 1), V(2, 2), V(3, 3)}, 0.01f, {0, 3}},
	    {"single point", {V(5, 5)}, 0.1f, {0, 0}},
	    {"two points", {V(0, 0), V(1, 0)}, 0.1f, {0, 1}},
	    {"distance equal to epsilon splits", {V(0, 0), V(1, 0.5f), V(2, 0)}, 0.5f, {0, 1, 2}},
	    {"distance below epsilon", {V(0, 0), V(1, 0.5f), V(2, 0)}, 0.5001f, {0, 2}},
	    // Points 1 and 2 are equally far from the chord; splitting at 2 would keep {0, 2, 3}.
	    {"tie: lower index wins", {V(0, 0), V(1, 1), V(2, 1), V(3, 0)}, 0.5f, {0, 1, 3}},
	    {"closed loop keeps only the ends", {V(0, 0), V(1, 1), V(0, 0)}, 0.1f, {0, 2}},
	    {"zigzag keeps every corner in order",
	     {V(0, 0), V(1, 5), V(2, 0), V(3, 5), V(4, 0), V(5, 5), V(6, 0)},
	     0.5f,
	     {0, 1, 2, 3, 4, 5, 6}},
	    {"nested splits", {V(0, 0), V(1, 0.2f), V(2, 3), V(3, 0.1f), V(4, 0)}, 0.5f, {0, 1, 2, 3, 4}},
	};
	for(const Case& c : cases)
		EXPECT_EQ(c.kept, simplify(c.points, c.epsilon).indices) << c.what;
}
