// Rays whose direction has zero components, given as +0 and as -0: both trees agree with brute force on
// all three queries, and the two signs of zero give identical answers, for each way of building the
// reciprocal direction (plain 1/d, capped from above as the renderer does, capped in magnitude).
#include "GeometryTestUtils.h"
#include "TreeHolder.h"

#include "geometry/BVH.h"
#include "geometry/KDTree.h"
#include "geometry/ThreadContext.h"

#include <gtest/gtest.h>
#include <ostream>

#include <functional>
#include <limits>
#include <new>
#include <set>

using namespace geomtest;

namespace
{

const MeshCase mesh_cases[] = {
    {"Terrain", [] { return makeTerrain(40); }},
    {"Sphere", [] { return makeSphere(40, 60); }},
};

struct RecipCase
{
	const char* name;
	float (*recip)(float);
};

const RecipCase recip_cases[] = {
    {"plain", [](float d) { return 1.0f / d; }},
    {"capped_above", [](float d) { return std::min(1.0f / d, 1e26f); }},
    {"capped_magnitude",
     [](float d) { return std::fabs(1.0f / d) > 1e26f ? std::copysign(1e26f, 1.0f / d) : 1.0f / d; }},
};

// The ray with every zero direction component given the sign zero_sign, and its reciprocal rebuilt.
Ray withZeroSign(const Ray& in, float zero_sign, const RecipCase& rc)
{
	Ray ray = in;
	float d[3] = {in.unit_dir.x, in.unit_dir.y, in.unit_dir.z};
	for(float& c : d)
		if(c == 0.0f)
			c = std::copysign(0.0f, zero_sign);
	ray.unit_dir = Vec4f(d[0], d[1], d[2], 0.0f);
	ray.recip_unit_dir = Vec4f(rc.recip(d[0]), rc.recip(d[1]), rc.recip(d[2]), 0.0f);
	return ray;
}

// Axis-parallel rays entering the mesh box from each of its six sides, and rays in the coordinate planes
// (one zero component) from random points around the box.
std::vector<Ray> makeZeroComponentRays(const RayMesh& mesh, int n_per_kind, unsigned int seed)
{
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> unit(0.0f, 1.0f), sym(-1.0f, 1.0f);
	float lo[3] = {mesh.vertices[0].pos.x, mesh.vertices[0].pos.y, mesh.vertices[0].pos.z};
	float hi[3] = {lo[0], lo[1], lo[2]};
	for(const RayMeshVertex& v : mesh.vertices)
	{
		const float p[3] = {v.pos.x, v.pos.y, v.pos.z};
		for(int k = 0; k < 3; ++k)
		{
			lo[k] = std::min(lo[k], p[k]);
			hi[k] = std::max(hi[k], p[k]);
		}
	}
	auto around = [&](int k) { return lo[k] + (hi[k] - lo[k]) * (1.2f * unit(rng) - 0.1f); };
	std::vector<Ray> rays;
	for(int axis = 0; axis < 3; ++axis)
		for(int sign = -1; sign <= 1; sign += 2)
			for(int i = 0; i < n_per_kind; ++i)
			{
				float o[3] = {around(0), around(1), around(2)};
				o[axis] = sign > 0 ? lo[axis] - 0.5f : hi[axis] + 0.5f;
				float d[3] = {0.0f, 0.0f, 0.0f};
				d[axis] = (float)sign;
				rays.push_back(makeRay(Vec3<float>(o[0], o[1], o[2]), Vec3<float>(d[0], d[1], d[2])));
			}
	for(int zero_axis = 0; zero_axis < 3; ++zero_axis)
		for(int i = 0; i < n_per_kind; ++i)
		{
			float d[3] = {sym(rng), sym(rng), sym(rng)};
			d[zero_axis] = 0.0f;
			if(d[(zero_axis + 1) % 3] == 0.0f)
				d[(zero_axis + 1) % 3] = 0.5f;
			rays.push_back(makeRay(Vec3<float>(around(0), around(1), around(2)), Vec3<float>(d[0], d[1], d[2]),
			                       i % 4 == 0 ? 0.05f * unit(rng) : 0.0f));
		}
	return rays;
}

// The answers of the three queries for one ray.
struct Answers
{
	double t = -1;
	unsigned int tri = 0;
	Vec2<float> uv = Vec2<float>(0, 0);
	double t_limited = -1;
	bool any_hit = false;
	bool any_hit_limited = false;
	std::vector<DistanceHitInfo> all_hits;
};

Answers query(const qz::Tree& tree, const Ray& ray, float max_t, ThreadContext& context)
{
	Answers a;
	HitInfo hit(0xDEADBEEF, Vec2<float>(-1, -1));
	a.t = tree.traceRay(ray, std::numeric_limits<float>::max(), context, nullptr, 0xFFFFFFFFu, hit);
	a.tri = hit.sub_elem_index;
	a.uv = hit.sub_elem_coords;
	HitInfo hit_limited(0xDEADBEEF, Vec2<float>(-1, -1));
	a.t_limited = tree.traceRay(ray, max_t, context, nullptr, 0xFFFFFFFFu, hit_limited);
	a.any_hit = tree.doesFiniteRayHit(ray, std::numeric_limits<float>::max(), context, nullptr, 0xFFFFFFFFu);
	a.any_hit_limited = tree.doesFiniteRayHit(ray, max_t, context, nullptr, 0xFFFFFFFFu);
	tree.getAllHits(ray, context, nullptr, a.all_hits);
	return a;
}

// Closest distance of a brute-force hit below max_t, or -1.
double closestBelow(const std::vector<double>& exact_t, double max_t)
{
	double best = -1;
	for(double t : exact_t)
		if(t < max_t && (best < 0 || t < best))
			best = t;
	return best;
}

void expectNearOrBothMissed(double got, double expected)
{
	if(expected < 0)
		ASSERT_EQ(got, -1.0);
	else
		ASSERT_NEAR(got, expected, 1e-6 * std::max(1.0, expected));
}

// Checks one tree on every ray, for both signs of zero; counts the rays that hit.
void checkTree(const qz::Tree& tree, const RayMesh& mesh, const std::vector<Ray>& rays, const RecipCase& rc,
               bool double_precision, int& num_hits)
{
	ThreadContext context;
	const std::vector<qz::MollerTrumboreTri> tris = intersectTrisOf(mesh);
	std::vector<double> exact_t;
	num_hits = 0;
	for(size_t r = 0; r < rays.size(); ++r)
	{
		const float max_t = 0.3f + 0.02f * (float)(r % 100);
		Answers answers[2];
		for(int s = 0; s < 2; ++s)
		{
			const Ray ray = withZeroSign(rays[r], s == 0 ? 1.0f : -1.0f, rc);
			SCOPED_TRACE("ray " + std::to_string(r) + (s == 0 ? " +0" : " -0"));
			const std::vector<DistanceHitInfo> hits = bruteForceHits(tris, ray, double_precision, exact_t);
			const Answers& a = answers[s] = query(tree, ray, max_t, context);

			const double best = closestBelow(exact_t, std::numeric_limits<double>::max());
			const double best_limited = closestBelow(exact_t, max_t);
			expectNearOrBothMissed(a.t, best);
			expectNearOrBothMissed(a.t_limited, best_limited);
			if(best >= 0)
			{
				num_hits += s == 0;
				bool tri_hit_there = false;
				for(size_t i = 0; i < hits.size(); ++i)
					if(hits[i].sub_elem_index == a.tri)
						tri_hit_there = std::fabs(exact_t[i] - a.t) <= 1e-6 * std::max(1.0, a.t);
				ASSERT_TRUE(tri_hit_there);
			}
			ASSERT_EQ(a.any_hit, best >= 0);
			ASSERT_EQ(a.any_hit_limited, best_limited >= 0);

			std::set<unsigned int> expected_set, got_set;
			for(const DistanceHitInfo& h : hits)
				expected_set.insert(h.sub_elem_index);
			for(const DistanceHitInfo& h : a.all_hits)
				ASSERT_TRUE(got_set.insert(h.sub_elem_index).second) << "triangle listed twice";
			ASSERT_EQ(got_set, expected_set);
		}

		// +0 and -0 give the same answers, bit for bit and in the same order.
		SCOPED_TRACE("ray " + std::to_string(r) + " +0 against -0");
		const Answers &p = answers[0], &m = answers[1];
		ASSERT_EQ(p.t, m.t);
		ASSERT_EQ(p.t_limited, m.t_limited);
		if(p.t >= 0)
		{
			ASSERT_EQ(p.tri, m.tri);
			ASSERT_EQ(p.uv.x, m.uv.x);
			ASSERT_EQ(p.uv.y, m.uv.y);
		}
		ASSERT_EQ(p.any_hit, m.any_hit);
		ASSERT_EQ(p.any_hit_limited, m.any_hit_limited);
		ASSERT_EQ(p.all_hits.size(), m.all_hits.size());
		for(size_t i = 0; i < p.all_hits.size(); ++i)
		{
			ASSERT_EQ(p.all_hits[i].sub_elem_index, m.all_hits[i].sub_elem_index);
			ASSERT_EQ(p.all_hits[i].dist, m.all_hits[i].dist);
		}
	}
}

class NegativeZeroDirection : public ::testing::TestWithParam<MeshCase>
{
};

} // namespace

TEST_P(NegativeZeroDirection, BothTreesMatchBruteForceForBothZeroSigns)
{
	std::unique_ptr<RayMesh> mesh = GetParam().make();
	const std::vector<Ray> rays = makeZeroComponentRays(*mesh, 200, 17);
	auto kd = buildTree<qz::KDTree>(*mesh);
	auto bvh = buildTree<qz::BVH>(*mesh);
	for(const RecipCase& rc : recip_cases)
	{
		SCOPED_TRACE(std::string("reciprocal ") + rc.name);
		int kd_hits = 0, bvh_hits = 0;
		checkTree(*kd, *mesh, rays, rc, true, kd_hits);
		ASSERT_FALSE(HasFatalFailure());
		checkTree(*bvh, *mesh, rays, rc, false, bvh_hits);
		ASSERT_FALSE(HasFatalFailure());
		// The rays must exercise the trees.
		EXPECT_GT(kd_hits, (int)rays.size() / 4);
		EXPECT_GT(bvh_hits, (int)rays.size() / 4);
	}
}

// Straight down onto the terrain: the distance is the same for +0 and -0 x and y components.
TEST(NegativeZeroDirection, StraightDownOntoTerrain)
{
	std::unique_ptr<RayMesh> mesh = makeTerrain(40);
	auto kd = buildTree<qz::KDTree>(*mesh);
	ThreadContext context;
	const Ray down = makeRay(Vec3<float>(0.37f, 0.61f, 3.0f), Vec3<float>(0, 0, -1));
	std::vector<double> exact_t;
	bruteForceHits(intersectTrisOf(*mesh), down, true, exact_t);
	ASSERT_EQ(exact_t.size(), 1u);
	for(const RecipCase& rc : recip_cases)
		for(float zero_sign : {1.0f, -1.0f})
		{
			SCOPED_TRACE(std::string(rc.name) + (zero_sign > 0 ? " +0" : " -0"));
			const Ray ray = withZeroSign(down, zero_sign, rc);
			HitInfo hit(0, Vec2<float>(0, 0));
			EXPECT_EQ(kd->traceRay(ray, 10.0, context, nullptr, 0xFFFFFFFFu, hit), exact_t[0]);
			EXPECT_TRUE(kd->doesFiniteRayHit(ray, 10.0f, context, nullptr, 0xFFFFFFFFu));
		}
}

INSTANTIATE_TEST_SUITE_P(Meshes, NegativeZeroDirection, ::testing::ValuesIn(mesh_cases),
                         [](const ::testing::TestParamInfo<MeshCase>& info) { return std::string(info.param.name); });
