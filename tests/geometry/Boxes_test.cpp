#include "geometry/AABBox.h"
#include "geometry/AABBox2.h"
#include "geometry/AABox.h"
#include "geometry/TriBoxIntersection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(AABBox, InvariantHoldsForPointAndFailsForNaN)
{
	EXPECT_TRUE(qz::AABBox(Vec4f(1, 2, 3, 1), Vec4f(1, 2, 3, 1)).invariant());
	EXPECT_FALSE(qz::AABBox(Vec4f(1, 2, 3, 1), Vec4f(1, 1, 3, 1)).invariant());
	const float nan = std::numeric_limits<float>::quiet_NaN();
	EXPECT_FALSE(qz::AABBox(Vec4f(0, nan, 0, 1), Vec4f(1, 1, 1, 1)).invariant());
	EXPECT_FALSE(qz::AABBox(Vec4f(0, 0, 0, 1), Vec4f(1, 1, nan, 1)).invariant());
}

TEST(AABBox, InfinityConstants)
{
	EXPECT_EQ(qz::flt_plus_inf, std::numeric_limits<float>::infinity());
	alignas(16) float p[4], m[4];
	_mm_store_ps(p, qz::ps_cst_plus_inf);
	_mm_store_ps(m, qz::ps_cst_minus_inf);
	for(int i = 0; i < 4; ++i)
	{
		EXPECT_EQ(p[i], std::numeric_limits<float>::infinity());
		EXPECT_EQ(m[i], -std::numeric_limits<float>::infinity());
	}
}

TEST(AABBox, SlabTestInFaceIsDecided)
{
	// A ray lying in the face x = 0 of the unit box, direction along y: the x slab is 0 * inf = NaN,
	// which the clamps turn into a decided interval.
	const __m128 box_min = _mm_set_ps(1, 0, 0, 0), box_max = _mm_set_ps(1, 1, 1, 1);
	const __m128 o = _mm_set_ps(1, 0.5f, -1, 0);
	const __m128 recip = _mm_set_ps(0, 1.0f / 0.0f, 1, 1.0f / 0.0f);
	const __m128 a = _mm_mul_ps(_mm_sub_ps(box_min, o), recip);
	const __m128 b = _mm_mul_ps(_mm_sub_ps(box_max, o), recip);
	alignas(16) float lo[4], hi[4];
	_mm_store_ps(lo, _mm_max_ps(_mm_min_ps(a, b), qz::ps_cst_minus_inf));
	_mm_store_ps(hi, _mm_min_ps(_mm_max_ps(a, b), qz::ps_cst_plus_inf));
	for(int i = 0; i < 3; ++i)
	{
		EXPECT_FALSE(std::isnan(lo[i]));
		EXPECT_FALSE(std::isnan(hi[i]));
	}
	const float near = std::max(std::max(lo[0], lo[1]), lo[2]);
	const float far = std::min(std::min(hi[0], hi[1]), hi[2]);
	EXPECT_FALSE(std::isnan(near));
	EXPECT_FALSE(std::isnan(far));
}

namespace
{
typedef std::vector<Vec3<float>> Poly;

Plane<float> plane(float nx, float ny, float nz, float d)
{
	Plane<float> p;
	p.normal = Vec3<float>(nx, ny, nz);
	p.d = d;
	return p;
}
} // namespace

// The four-lane slab interval against the per-axis rule: rays along and off the axes, starts inside, outside
// and on face planes (0 * inf = NaN leaves the axis unlimited), and a w lane that must not count.
TEST(AABBox, SlabIntervalMatchesThePerAxisRule)
{
	const float inf = std::numeric_limits<float>::infinity();
	const qz::AABBox box(Vec4f(-1, 0, 2, 1), Vec4f(1, 3, 2.5f, 1));
	auto recip = [&](float d) { return d == 0 ? (std::signbit(d) ? -inf : inf) : 1.0f / d; };
	const Vec4f starts[] = {Vec4f(0, 1, 2.2f, 1), Vec4f(-5, -5, -5, 1), Vec4f(1, 1, 2.2f, 1), Vec4f(-1, 0, 2, 1),
	                        Vec4f(7, 1.5f, 2.25f, 1)};
	const Vec4f dirs[] = {Vec4f(1, 0, 0, 0),
	                      Vec4f(0, -1, 0, 0),
	                      Vec4f(0, 0, -0.0f, 0),
	                      Vec4f(0.6f, 0.8f, 0, 0),
	                      Vec4f(-0.48f, 0.6f, 0.64f, 0),
	                      Vec4f(0.577f, 0.577f, 0.577f, 0)};
	for(const Vec4f& o : starts)
		for(const Vec4f& d : dirs)
			for(float w_recip : {inf, std::numeric_limits<float>::quiet_NaN(), -3.f})
			{
				const Vec4f r(recip(d.x), recip(d.y), recip(d.z), w_recip);
				float near = -inf, far = inf;
				for(int a = 0; a < 3; ++a)
				{
					float t1 = (box.min[a] - o[a]) * r[a], t2 = (box.max[a] - o[a]) * r[a];
					const bool n1 = std::isnan(t1), n2 = std::isnan(t2);
					near = std::max(near, std::min(n1 ? -inf : t1, n2 ? -inf : t2));
					far = std::min(far, std::max(n1 ? inf : t1, n2 ? inf : t2));
				}
				float got_near, got_far;
				qz::slabInterval(box, o, r, got_near, got_far);
				EXPECT_EQ(got_near, near);
				EXPECT_EQ(got_far, far);
			}
}

TEST(PolyClip, InsideKeptOutsideRemoved)
{
	const Poly tri = {Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0)};
	Poly out;
	// x <= 2 and y <= 2: wholly inside.
	TriBoxIntersection::clipPolyToPlaneHalfSpaces({plane(1, 0, 0, 2), plane(0, 1, 0, 2)}, tri, out);
	ASSERT_EQ(out.size(), 3u);
	for(int i = 0; i < 3; ++i)
		EXPECT_TRUE(out[i] == tri[i]);
	// x <= -1: wholly outside.
	TriBoxIntersection::clipPolyToPlaneHalfSpaces({plane(0, 1, 0, 2), plane(1, 0, 0, -1)}, tri, out);
	EXPECT_TRUE(out.empty());
	// A vertex exactly on the plane counts as inside.
	TriBoxIntersection::clipPolyToPlaneHalfSpace(plane(1, 0, 0, 1), tri, out);
	EXPECT_EQ(out.size(), 3u);
	// Two vertices on the plane and one outside: the crossings repeat them.
	TriBoxIntersection::clipPolyToPlaneHalfSpace(plane(1, 0, 0, 0), tri, out);
	EXPECT_EQ(out.size(), 4u);
}

TEST(PolyClip, CutThroughTwoEdges)
{
	const Poly tri = {Vec3<float>(0, 0, 0), Vec3<float>(2, 0, 0), Vec3<float>(0, 2, 0)};
	Poly out;
	// x <= 1 keeps a quadrilateral in winding order.
	TriBoxIntersection::clipPolyToPlaneHalfSpace(plane(1, 0, 0, 1), tri, out);
	ASSERT_EQ(out.size(), 4u);
	EXPECT_TRUE(out[0] == Vec3<float>(0, 0, 0));
	EXPECT_TRUE(out[1] == Vec3<float>(1, 0, 0));
	EXPECT_TRUE(out[2] == Vec3<float>(1, 1, 0));
	EXPECT_TRUE(out[3] == Vec3<float>(0, 2, 0));
	// x >= 1 keeps a triangle.
	TriBoxIntersection::clipPolyToPlaneHalfSpace(plane(-1, 0, 0, -1), tri, out);
	ASSERT_EQ(out.size(), 3u);
	EXPECT_TRUE(out[0] == Vec3<float>(1, 0, 0));
	EXPECT_TRUE(out[1] == Vec3<float>(2, 0, 0));
	EXPECT_TRUE(out[2] == Vec3<float>(1, 1, 0));
}

TEST(AABox, PointBoxAndEmptyBox)
{
	AABox box;
	EXPECT_EQ(box.getVolume(), 0.0f);
	box.enlargeToHold(Vec3<double>(1, 2, 3));
	EXPECT_EQ(box.getVolume(), 0.0f);
	EXPECT_TRUE(box.pointInBox(Vec3<double>(1, 2, 3)));
	EXPECT_EQ(box.getDistToPoint(Vec3<double>(1, 2, 3)), 0.0);
	EXPECT_DOUBLE_EQ(box.getDistToPoint(Vec3<double>(4, 6, 3)), 5.0);
}

TEST(AABox, CornersOverlapScaleAndFrames)
{
	AABox a;
	a.enlargeToHold(std::vector<Vec3<double>>{Vec3<double>(0, 0, 0), Vec3<double>(1, 2, 3)});
	const std::vector<Vec3<double>>& c = a.getCorners();
	ASSERT_EQ(c.size(), 8u);
	EXPECT_TRUE(c[1] == Vec3<double>(0, 0, 3));
	EXPECT_TRUE(c[2] == Vec3<double>(0, 2, 0));
	EXPECT_TRUE(c[4] == Vec3<double>(1, 0, 0));
	EXPECT_TRUE(c[7] == Vec3<double>(1, 2, 3));
	EXPECT_FLOAT_EQ(a.getVolume(), 6.0f);

	AABox b;
	b.enlargeToHold(Vec3<double>(1, 0, 0));
	b.enlargeToHold(Vec3<double>(2, 1, 1));
	EXPECT_TRUE(a.doesOverlap(b)); // shares the face x = 1
	AABox far_box;
	far_box.enlargeToHold(Vec3<double>(5, 5, 5));
	EXPECT_FALSE(a.doesOverlap(far_box));

	AABox u;
	u.enlargeToHold(a);
	u.enlargeToHold(far_box);
	EXPECT_EQ(u.x_max, 5.0);
	AABox empty;
	u.enlargeToHold(empty);
	EXPECT_EQ(u.x_min, 0.0);

	a.scale(2.0f);
	EXPECT_EQ(a.z_max, 6.0);
	EXPECT_TRUE(a.getCorners()[7] == Vec3<double>(2, 4, 6));

	// Translation by (10, 0, 0) and a swap of x and y.
	Matrix3<double> basis;
	const double e[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
	for(int i = 0; i < 9; ++i)
		basis.e[i] = e[i];
	a.transformToParentFrame(CoordFrame<double>(Vec3<double>(10, 0, 0), basis));
	EXPECT_EQ(a.x_min, 10.0);
	EXPECT_EQ(a.x_max, 14.0);
	EXPECT_EQ(a.y_max, 2.0);
}

TEST(AABox, HitByRay)
{
	AABox box;
	box.enlargeToHold(Vec3<double>(0, 0, 0));
	box.enlargeToHold(Vec3<double>(1, 1, 1));
	const double n = 1.0 / std::sqrt(1.0 + 2 * 1e-4);
	EXPECT_TRUE(
	    box.hitByRay(Vec3<double>(-1, 0.4, 0.4), Vec3<double>(3, 0.4, 0.4), Vec3<double>(n, 1e-2 * n, 1e-2 * n)));
	// Axis-parallel rays: a zero direction component leaves that slab unbounded.
	EXPECT_TRUE(box.hitByRay(Vec3<double>(-1, 0.5, 0.5), Vec3<double>(3, 0.5, 0.5), Vec3<double>(1, 0, 0)));
	EXPECT_TRUE(box.hitByRay(Vec3<double>(3, 0.5, 0.5), Vec3<double>(-3, 0.5, 0.5), Vec3<double>(-1, -0.0, 0)));
	// Segment ends before the box.
	EXPECT_FALSE(box.hitByRay(Vec3<double>(-3, 0.5, 0.5), Vec3<double>(-2.5, 0.5, 0.5), Vec3<double>(1, 0, 0)));
	// Misses to the side.
	EXPECT_FALSE(box.hitByRay(Vec3<double>(-1, 2.5, 0.5), Vec3<double>(3, 2.5, 0.5), Vec3<double>(1, 0, 0)));
	// Box wholly behind the start on the ray's line: negative entry, counts as hit.
	EXPECT_TRUE(box.hitByRay(Vec3<double>(3, 0.5, 0.5), Vec3<double>(4, 0.5, 0.5), Vec3<double>(1, 0, 0)));
}

TEST(AABBox2, EnlargeToHoldPoint)
{
	AABBox2 b(Vec2<double>(0, 0), Vec2<double>(1, 1));
	b.enlargeToHoldPoint(Vec2<double>(2, -1));
	EXPECT_EQ(b.max.x, 2.0);
	EXPECT_EQ(b.min.y, -1.0);
	EXPECT_EQ(b.min.x, 0.0);
}
