// The single-ray double-precision triangle test and the four-wide single-precision test.
#include "GeometryTestUtils.h"

#include <gtest/gtest.h>
#include <ostream>

using namespace geomtest;

namespace
{

struct TriCase
{
	const char* what;
	Vec3<float> origin;
	Vec3<float> dir;
	float min_t;
	double upper;
	bool hit;
};

// Names the case in test listings.
void PrintTo(const TriCase& c, std::ostream* os)
{
	*os << c.what;
}

// Triangle (0,0,0), (1,0,0), (0,1,0) in the plane z = 0.
const TriCase tri_cases[] = {
    {"interior", {0.25f, 0.25f, 1}, {0, 0, -1}, 0, 10, true},
    {"edge u = 0", {0, 0.5f, 1}, {0, 0, -1}, 0, 10, true},
    {"edge v = 0", {0.5f, 0, 1}, {0, 0, -1}, 0, 10, true},
    {"edge u + v = 1", {0.5f, 0.5f, 1}, {0, 0, -1}, 0, 10, true},
    {"vertex", {1, 0, 1}, {0, 0, -1}, 0, 10, true},
    {"outside", {0.6f, 0.6f, 1}, {0, 0, -1}, 0, 10, false},
    {"t == min_t counts", {0.25f, 0.25f, 1}, {0, 0, -1}, 1, 10, true},
    {"t < min_t", {0.25f, 0.25f, 1}, {0, 0, -1}, 1.5f, 10, false},
    {"t == upper does not count", {0.25f, 0.25f, 1}, {0, 0, -1}, 0, 1, false},
    {"behind the start", {0.25f, 0.25f, -1}, {0, 0, -1}, 0, 10, false},
    {"back side (two-sided)", {0.25f, 0.25f, -1}, {0, 0, 1}, 0, 10, true},
    {"parallel, in the plane", {-1, 0.25f, 0}, {1, 0, 0}, 0, 10, false},
    {"parallel, above", {-1, 0.25f, 1}, {1, 0, 0}, 0, 10, false},
};

class TriangleTest : public ::testing::TestWithParam<TriCase>
{
};

} // namespace

TEST_P(TriangleTest, DoubleAndFourWideAgree)
{
	const TriCase& c = GetParam();
	qz::MollerTrumboreTri tri;
	tri.set(Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0));
	const Ray ray = makeRay(c.origin, c.dir, c.min_t);
	const double o[3] = {ray.start_pos.x, ray.start_pos.y, ray.start_pos.z};
	const double d[3] = {ray.unit_dir.x, ray.unit_dir.y, ray.unit_dir.z};
	double t = -1;
	float u = -1, v = -1;
	EXPECT_EQ(tri.intersect(o, d, c.min_t, c.upper, t, u, v), c.hit) << c.what;
	if(c.hit)
	{
		EXPECT_EQ(u, c.origin.x);
		EXPECT_EQ(v, c.origin.y);
	}

	// Four-wide test in lane 2, a far-away triangle in the other lanes; no upper bound there.
	qz::MollerTrumboreTri other;
	other.set(Vec3<float>(100, 100, 100), Vec3<float>(101, 100, 100), Vec3<float>(100, 101, 100));
	qz::UnionVec4 U, V, T, H;
	qz::MollerTrumboreTri::intersectTris(&ray, c.min_t, other.data, other.data, tri.data, other.data, &U, &V, &T, &H);
	const bool wide_hit = H.i[2] != 0 && T.f[2] < c.upper;
	EXPECT_EQ(wide_hit, c.hit) << c.what;
	EXPECT_EQ(H.i[0], 0u);
	EXPECT_EQ(H.i[1], 0u);
	EXPECT_EQ(H.i[3], 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TriangleTest, ::testing::ValuesIn(tri_cases));
