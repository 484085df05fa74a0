// Analytic sphere: the ray table, transparency, all-hits order and uniform area sampling.
#include "geometry/ObjectInterface.h"
#include "geometry/RaySphere.h"
#include "geometry/ThreadContext.h"
#include "utils/Matrix4f.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{

Ray makeRay(const Vec4f& o, const Vec4f& d)
{
	Ray r;
	r.min_t = 0;
	r.start_pos = o;
	r.unit_dir = normalise(d);
	r.recip_unit_dir = Vec4f(1, 1, 1, 1) / r.unit_dir;
	return r;
}

// Null wherever the hit lies in the upper hemisphere (theta < pi/2).
class UpperHalfNull : public ObjectInterface
{
public:
	bool isNonNullAtHit(ThreadContext&, const Ray&, double, unsigned int, float, float v) const override
	{
		return v >= float(M_PI) / 2;
	}
};

} // namespace

TEST(RaySphere, RayTable)
{
	const RaySphere sphere(1.0);
	ThreadContext context;
	HitInfo hit;
	struct Case
	{
		Vec4f o, d;
		double t;
	};
	const double eps = double(0.0003f);
	const Case cases[] = {
	    {Vec4f(0, 0, -5, 1), Vec4f(0, 0, 1, 0), 4},
	    {Vec4f(0, 0, 0, 1), Vec4f(0, 0, 1, 0), 1},
	    {Vec4f(0, 0, 1, 1), Vec4f(0, 0, 1, 0), -1},                                 // leaving the surface
	    {Vec4f(0, 0, 1 + 0.5f * (float)eps, 1), Vec4f(0, 0, -1, 0), 2 + 0.5 * eps}, // within eps outside, entering
	    {Vec4f(0, 2, -5, 1), Vec4f(0, 0, 1, 0), -1},                                // miss
	};
	for(const Case& c : cases)
	{
		const Ray ray = makeRay(c.o, c.d);
		const double t = sphere.traceRay(ray, 1e30, context, nullptr, 0xFFFFFFFF, hit);
		EXPECT_NEAR(t, c.t, 1e-4) << c.o.toString();
		EXPECT_EQ(sphere.doesFiniteRayHit(ray, 1e30f, context, nullptr, 0xFFFFFFFF), c.t > 0);
	}
	const Ray up = makeRay(Vec4f(0, 0, -5, 1), Vec4f(0, 0, 1, 0));
	sphere.traceRay(up, 1e30, context, nullptr, 0xFFFFFFFF, hit);
	EXPECT_NEAR(hit.sub_elem_coords.y, M_PI, 1e-3);
	EXPECT_FALSE(sphere.doesFiniteRayHit(up, 4.0f, context, nullptr, 0xFFFFFFFF)); // exclusive limit
	EXPECT_TRUE(sphere.doesFiniteRayHit(up, 4.001f, context, nullptr, 0xFFFFFFFF));

	// Texture coordinates of (0, r, 0).
	const RaySphere big(3.0);
	const Ray side = makeRay(Vec4f(0, 10, 0, 1), Vec4f(0, -1, 0, 0));
	EXPECT_NEAR(big.traceRay(side, 1e30, context, nullptr, 0xFFFFFFFF, hit), 7, 1e-5);
	const Vec2<float> uv = big.getTexCoords(hit, 0);
	EXPECT_NEAR(uv.x, M_PI / 2, 1e-5);
	EXPECT_NEAR(uv.y, M_PI / 2, 1e-5);
	const Vec4f p = big.positionForHitInfo(hit);
	EXPECT_NEAR(p.y, 3, 1e-5);
	const Vec4f n = big.getGeometricNormal(hit);
	EXPECT_NEAR(n.y, 1, 1e-5);
}

TEST(RaySphere, TransparencyAndAllHits)
{
	const RaySphere sphere(2.0);
	ThreadContext context;
	const UpperHalfNull object;
	HitInfo hit;
	// From above, the upper half is null: the ray passes to the lower side's far hit.
	const Ray down = makeRay(Vec4f(0.1f, 0, 10, 1), Vec4f(0, 0, -1, 0));
	const double t = sphere.traceRay(down, 1e30, context, &object, 0xFFFFFFFF, hit);
	EXPECT_NEAR(t, 12, 1e-2);

	std::vector<DistanceHitInfo> hits;
	sphere.getAllHits(down, context, nullptr, hits);
	ASSERT_EQ(hits.size(), 2u);
	EXPECT_GT(hits[0].dist, hits[1].dist); // far hit first
	sphere.getAllHits(down, context, &object, hits);
	ASSERT_EQ(hits.size(), 1u);
	EXPECT_NEAR(hits[0].dist, 12, 1e-2);
	sphere.getAllHits(makeRay(Vec4f(5, 5, 5, 1), Vec4f(1, 0, 0, 0)), context, nullptr, hits);
	EXPECT_TRUE(hits.empty());
}

// Uniform over the area: chi-square over 10 z bands x 8 azimuth sectors (equal areas), and every sample's
// hit record reproduces its position.
TEST(RaySphere, SamplingIsUniformOverArea)
{
	const RaySphere sphere(1.5);
	std::vector<double> areas;
	Matrix4f id;
	sphere.getSubElementSurfaceAreas(id.identity(), areas);
	ASSERT_EQ(areas.size(), 1u);
	EXPECT_NEAR(areas[0], 4 * M_PI * 2.25, 1e-9);

	std::mt19937 rng(7);
	std::uniform_real_distribution<float> u(0, 1);
	const int nz = 10, nphi = 8, N = 80000;
	std::vector<int> counts(nz * nphi, 0);
	for(int i = 0; i < N; ++i)
	{
		Vec4f pos, normal;
		HitInfo hit;
		sphere.sampleSubElement(0, Vec2<float>(u(rng), u(rng)), pos, normal, hit);
		ASSERT_NEAR(pos.length2() - pos.w * pos.w, 2.25, 1e-4);
		const Vec4f back = sphere.positionForHitInfo(hit);
		ASSERT_NEAR((back - pos).length(), 0, 1e-4);
		const int zi = std::min(nz - 1, int((pos.z / 1.5f + 1) / 2 * nz));
		const double phi = std::atan2(pos.y, pos.x) + M_PI;
		const int pi = std::min(nphi - 1, int(phi / (2 * M_PI) * nphi));
		++counts[zi * nphi + pi];
	}
	double chi2 = 0;
	const double expected = double(N) / (nz * nphi);
	for(int c : counts)
		chi2 += (c - expected) * (c - expected) / expected;
	// 79 degrees of freedom: the 0.999 quantile is about 124.
	EXPECT_LT(chi2, 124.0);
	EXPECT_NEAR(sphere.subElementSamplingPDF(0, Vec4f(0, 0, 1.5f, 1), areas[0]), 1 / areas[0], 1e-12);
}
