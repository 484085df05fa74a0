// The single-ray double-precision triangle test and the four-wide single-precision test.
#include "GeometryTestUtils.h"

#include <cmath>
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

// Lane `lane` of the paired test, tri in that lane and other in the other one, with intersect's distance
// bounds applied as the kd-tree leaves apply them.
bool pairedHit(const qz::MollerTrumboreTri& tri, const qz::MollerTrumboreTri& other, int lane, const double o[3],
               const double d[3], double min_t, double upper, double& t_out, float& u_out, float& v_out)
{
	__m128d t2 = _mm_setzero_pd(), u2 = _mm_setzero_pd(), v2 = _mm_setzero_pd();
	const int lanes = lane == 0 ? qz::MollerTrumboreTri::intersectPair(tri, other, o, d, t2, u2, v2)
	                            : qz::MollerTrumboreTri::intersectPair(other, tri, o, d, t2, u2, v2);
	double t[2], u[2], v[2];
	_mm_storeu_pd(t, t2);
	_mm_storeu_pd(u, u2);
	_mm_storeu_pd(v, v2);
	if(!((lanes >> lane) & 1) || !(t[lane] >= min_t && t[lane] < upper))
		return false;
	t_out = t[lane];
	u_out = (float)u[lane];
	v_out = (float)v[lane];
	return true;
}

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

TEST_P(TriangleTest, DoublePairedAndFourWideAgree)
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
	// The paired test in either lane, the far-away triangle in the other.
	for(int lane = 0; lane < 2; ++lane)
	{
		double pt = -1;
		float pu = -1, pv = -1;
		EXPECT_EQ(pairedHit(tri, other, lane, o, d, c.min_t, c.upper, pt, pu, pv), c.hit) << c.what << " lane " << lane;
		if(c.hit)
		{
			EXPECT_EQ(pt, t);
			EXPECT_EQ(pu, u);
			EXPECT_EQ(pv, v);
		}
	}
	qz::UnionVec4 U, V, T, H;
	qz::MollerTrumboreTri::intersectTris(&ray, c.min_t, other.data, other.data, tri.data, other.data, &U, &V, &T, &H);
	const bool wide_hit = H.i[2] != 0 && T.f[2] < c.upper;
	EXPECT_EQ(wide_hit, c.hit) << c.what;
	EXPECT_EQ(H.i[0], 0u);
	EXPECT_EQ(H.i[1], 0u);
	EXPECT_EQ(H.i[3], 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TriangleTest, ::testing::ValuesIn(tri_cases));

namespace
{

// The double-precision test with the division first and the edge tests on the divided values.
bool intersectDividingFirst(const qz::MollerTrumboreTri& tri, const double o[3], const double d[3], double min_t,
                            double upper, double& t_out, float& u_out, float& v_out)
{
	const float* a = tri.v0();
	const float* e1 = tri.edge1();
	const float* e2 = tri.edge2();
	const double px = d[1] * e2[2] - d[2] * e2[1];
	const double py = d[2] * e2[0] - d[0] * e2[2];
	const double pz = d[0] * e2[1] - d[1] * e2[0];
	const double inv = 1.0 / ((double)e1[0] * px + (double)e1[1] * py + (double)e1[2] * pz);
	const double sx = o[0] - a[0], sy = o[1] - a[1], sz = o[2] - a[2];
	const double u = (sx * px + sy * py + sz * pz) * inv;
	const double qx = sy * e1[2] - sz * e1[1];
	const double qy = sz * e1[0] - sx * e1[2];
	const double qz = sx * e1[1] - sy * e1[0];
	const double v = (d[0] * qx + d[1] * qy + d[2] * qz) * inv;
	const double t = ((double)e2[0] * qx + (double)e2[1] * qy + (double)e2[2] * qz) * inv;
	const double tol = qz::MollerTrumboreTri::EDGE_TOLERANCE_DOUBLE;
	if(!(u >= -tol && u <= 1.0 + tol && v >= -tol && u + v <= 1.0 + tol && t >= min_t && t < upper))
		return false;
	t_out = t;
	u_out = (float)u;
	v_out = (float)v;
	return true;
}

} // namespace

// Rays aimed across the barycentric tolerance band of every edge, for both windings, small, large and
// far-off triangles: the test answers exactly as the plain formula does, hit for hit and bit for bit, and so
// does each lane of the paired test.
TEST(TriangleTest, ToleranceBandAnswersAsDividingFirst)
{
	const double tol = qz::MollerTrumboreTri::EDGE_TOLERANCE_DOUBLE;
	const double offsets[] = {-3, -2.5, -2, -1.5, -1.1, -1.01, -1, -0.99, -0.9, -0.5, 0, 0.5};
	struct Shape
	{
		const char* what;
		Vec3<float> a, b, c;
	};
	const Shape shapes[] = {
	    {"unit", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
	    {"unit, reversed", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}},
	    {"small, slanted", {1e-3f, 2e-3f, 0}, {3e-3f, 1e-3f, 1e-3f}, {0, 4e-3f, 2e-3f}},
	    {"large, far off", {1000, 1000, 1000}, {1900, 1100, 1000}, {1100, 1800, 1200}},
	};
	for(const Shape& s : shapes)
	{
		qz::MollerTrumboreTri tri, other;
		tri.set(s.a, s.b, s.c);
		const Shape& o_s = shapes[(&s - shapes + 1) % 4];
		other.set(o_s.a, o_s.b, o_s.c);
		const Vec3<float> e1 = s.b - s.a, e2 = s.c - s.a;
		const Vec3<float> n = cross(e1, e2);
		int hits = 0, misses = 0;
		// (u, v) on each of the three edges, moved inwards by offset * tol (outwards for negative offsets).
		for(int edge = 0; edge < 3; ++edge)
			for(double along : {0.1, 0.5, 0.9})
				for(double off : offsets)
				{
					const double in = off * tol;
					const double u = edge == 0 ? in : along;
					const double v = edge == 0 ? along * (1.0 - in) : edge == 1 ? in : 1.0 - along - in;
					for(float dist : {1.0f, 50.0f})
					{
						const Vec3<double> target((double)s.a.x + u * e1.x + v * e2.x,
						                          (double)s.a.y + u * e1.y + v * e2.y,
						                          (double)s.a.z + u * e1.z + v * e2.z);
						const float len = std::sqrt(dot(n, n));
						const Vec3<float> origin((float)target.x + n.x / len * dist, (float)target.y + n.y / len * dist,
						                         (float)target.z + n.z / len * dist);
						const Vec3<float> toward((float)target.x - origin.x, (float)target.y - origin.y,
						                         (float)target.z - origin.z);
						const Ray ray = makeRay(origin, toward);
						const double o[3] = {ray.start_pos.x, ray.start_pos.y, ray.start_pos.z};
						const double d[3] = {ray.unit_dir.x, ray.unit_dir.y, ray.unit_dir.z};
						double t = -1, t_ref = -1;
						float bu = -1, bv = -1, bu_ref = -1, bv_ref = -1;
						const bool hit = tri.intersect(o, d, 0.0, 1e30, t, bu, bv);
						const bool hit_ref = intersectDividingFirst(tri, o, d, 0.0, 1e30, t_ref, bu_ref, bv_ref);
						ASSERT_EQ(hit, hit_ref) << s.what << " edge " << edge << " offset " << off << " dist " << dist;
						if(hit)
						{
							EXPECT_EQ(t, t_ref);
							EXPECT_EQ(bu, bu_ref);
							EXPECT_EQ(bv, bv_ref);
						}
						for(int lane = 0; lane < 2; ++lane)
						{
							double pt = -1;
							float pu = -1, pv = -1;
							ASSERT_EQ(pairedHit(tri, other, lane, o, d, 0.0, 1e30, pt, pu, pv), hit)
							    << s.what << " lane " << lane << " edge " << edge << " offset " << off;
							if(hit)
							{
								EXPECT_EQ(pt, t);
								EXPECT_EQ(pu, bu);
								EXPECT_EQ(pv, bv);
							}
						}
						(hit ? hits : misses)++;
					}
				}
		// The band is crossed: both answers occur for every shape.
		EXPECT_GT(hits, 0) << s.what;
		EXPECT_GT(misses, 0) << s.what;
	}
}
