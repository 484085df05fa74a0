// Both triangle trees against a double-precision brute force on procedural meshes: closest hit (distance and triangle,
// with the first-tested tie rule), any hit (with and without ignore_tri) and all hits, with and without an Object whose
// material is transparent on some triangles.
#include "GeometryTestUtils.h"
#include "TreeHolder.h"

#include "geometry/BVH.h"
#include "geometry/KDTree.h"
#include "geometry/ThreadContext.h"

#include <gtest/gtest.h>
#include <ostream>

#include <functional>
#include <iostream>
#include <new>
#include <set>

using namespace geomtest;

namespace
{

const MeshCase mesh_cases[] = {
    {"Sphere", [] { return makeSphere(40, 60); }},
    {"Soup", [] { return makeSoup(3000, 7); }},
    {"Terrain", [] { return makeTerrain(40); }},
    {"Cluster", [] { return makeCluster(3000, 11); }},
};

// Random rays per mesh and tree; every one is checked against brute force.
const int NUM_RAYS = 100000;

// Reference answers of one ray, from its brute-force hit list (index order).
struct Reference
{
	bool found = false;
	unsigned int tri = 0;
	double t = -1;
};

Reference closest(const std::vector<DistanceHitInfo>& hits, const std::vector<double>& exact_t, double max_t,
                  const ObjectInterface* object)
{
	Reference r;
	double limit = std::min(max_t, 3.4028234663852886e38);
	for(size_t i = 0; i < hits.size(); ++i)
	{
		if(object && !TransparentThirdsObject::opaque(hits[i].sub_elem_index))
			continue;
		const double t = exact_t[i];
		if(t < limit)
		{
			// The trees keep the best distance as a float.
			limit = std::min(limit, (double)(float)t);
			r.found = true;
			r.tri = hits[i].sub_elem_index;
			r.t = t;
		}
	}
	return r;
}

// Compares one tree with brute force over all rays; float_distances: the tree reports its closest distance
// narrowed to float.
void compareWithBruteForce(const qz::Tree& tree, const RayMesh& mesh, const std::vector<Ray>& rays,
                           bool float_distances, const std::string& label)
{
	ThreadContext context;
	const std::vector<qz::MollerTrumboreTri> tris = intersectTrisOf(mesh);
	TransparentThirdsObject transparent;
	std::mt19937 rng(3);
	std::uniform_real_distribution<float> unit(0.0f, 1.0f);
	int num_hits = 0, num_ties = 0, num_checked = 0, num_sliver_rays = 0;
	std::vector<double> exact_t;
	std::vector<DistanceHitInfo> tree_hits;

	for(size_t r = 0; r < rays.size(); ++r)
	{
		const Ray& ray = rays[r];
		const std::vector<DistanceHitInfo> hits = bruteForceHits(tris, ray, true, exact_t);
		// Rays with a hit outside its triangle's box graze a sliver: no reference answer (rare).
		const double o[3] = {ray.start_pos.x, ray.start_pos.y, ray.start_pos.z};
		const double d[3] = {ray.unit_dir.x, ray.unit_dir.y, ray.unit_dir.z};
		bool sliver = false;
		for(size_t i = 0; i < hits.size(); ++i)
			sliver = sliver || !nearTriangleBox(tris[hits[i].sub_elem_index].data, o, d, exact_t[i]);
		if(sliver)
		{
			num_sliver_rays++;
			continue;
		}
		// Every other ray gets a finite max_t that cuts through the mesh.
		const float max_t = (r % 2 == 0) ? 3.4028235e38f : 0.2f + 3.0f * unit(rng);

		for(int with_object = 0; with_object < 2; ++with_object)
		{
			const ObjectInterface* object = with_object ? &transparent : nullptr;
			SCOPED_TRACE(label + " ray " + std::to_string(r) + (with_object ? " with object" : ""));
			auto accepted = [&](size_t i)
			{ return !object || TransparentThirdsObject::opaque(hits[i].sub_elem_index); };

			// Closest hit.
			const Reference ref = closest(hits, exact_t, max_t, object);
			HitInfo hit(0xDEADBEEF, Vec2<float>(-1, -1));
			const double t = tree.traceRay(ray, max_t, context, object, 0xFFFFFFFFu, hit);
			num_checked++;
			if(!ref.found)
			{
				ASSERT_EQ(t, -1.0);
				ASSERT_EQ(hit.sub_elem_index, 0xDEADBEEF);
			}
			else
			{
				num_hits++;
				ASSERT_GE(t, 0.0);
				if(hit.sub_elem_index != ref.tri || t != (float_distances ? (double)(float)ref.t : ref.t))
				{
					// Tie: another triangle hit at the same distance up to rounding.
					ASSERT_NEAR(t, ref.t, 1e-6 * std::max(1.0, ref.t));
					bool tri_hit_there = false;
					for(size_t i = 0; i < hits.size(); ++i)
						if(hits[i].sub_elem_index == hit.sub_elem_index && accepted(i))
							tri_hit_there = std::fabs(exact_t[i] - t) <= 1e-6 * std::max(1.0, t);
					ASSERT_TRUE(tri_hit_there);
					num_ties++;
				}
				else
				{
					// u, v of the reported hit.
					for(size_t i = 0; i < hits.size(); ++i)
						if(hits[i].sub_elem_index == ref.tri)
						{
							ASSERT_EQ(hit.sub_elem_coords.x, hits[i].sub_elem_coords.x);
							ASSERT_EQ(hit.sub_elem_coords.y, hits[i].sub_elem_coords.y);
						}
				}
			}

			// Any hit, without and with the closest triangle ignored.
			for(int ignore = 0; ignore < 2; ++ignore)
			{
				const unsigned int ignore_tri = (ignore && ref.found) ? ref.tri : 0xFFFFFFFFu;
				bool expected = false;
				for(size_t i = 0; i < hits.size(); ++i)
					if(accepted(i) && hits[i].sub_elem_index != ignore_tri && exact_t[i] < (double)max_t)
						expected = true;
				ASSERT_EQ(tree.doesFiniteRayHit(ray, max_t, context, object, ignore_tri), expected);
			}

			// All hits: the same set, each triangle once, with the same distances.
			tree_hits.push_back(DistanceHitInfo(123, Vec2<float>(0, 0), 1.0f)); // replaced by the query
			tree.getAllHits(ray, context, object, tree_hits);
			std::set<unsigned int> expected_set, got_set;
			for(size_t i = 0; i < hits.size(); ++i)
				if(accepted(i))
					expected_set.insert(hits[i].sub_elem_index);
			for(const DistanceHitInfo& h : tree_hits)
			{
				ASSERT_TRUE(got_set.insert(h.sub_elem_index).second) << "triangle listed twice";
				for(size_t i = 0; i < hits.size(); ++i)
				{
					if(hits[i].sub_elem_index == h.sub_elem_index)
					{
						ASSERT_EQ(h.dist, hits[i].dist);
					}
				}
			}
			ASSERT_EQ(got_set, expected_set);
		}
	}
	// The rays must exercise the trees: a good share hits, and ties stay rare.
	EXPECT_GT(num_hits, num_checked / 4) << label;
	EXPECT_LT(num_ties, num_checked / 100 + 5) << label;
	EXPECT_LT(num_sliver_rays, (int)rays.size() / 1000 + 5) << label;
}

class TreeBruteForce : public ::testing::TestWithParam<MeshCase>
{
};

} // namespace

TEST_P(TreeBruteForce, KDTreeAgreesWithBruteForce)
{
	std::unique_ptr<RayMesh> mesh = GetParam().make();
	const std::vector<Ray> rays = makeRays(*mesh, NUM_RAYS, 5);
	auto tree = buildTree<qz::KDTree>(*mesh);
	compareWithBruteForce(*tree, *mesh, rays, false, std::string("kd ") + GetParam().name);
}

TEST_P(TreeBruteForce, BVHAgreesWithBruteForce)
{
	std::unique_ptr<RayMesh> mesh = GetParam().make();
	const std::vector<Ray> rays = makeRays(*mesh, NUM_RAYS, 5);
	auto tree = buildTree<qz::BVH>(*mesh);
	compareWithBruteForce(*tree, *mesh, rays, true, std::string("bvh ") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Meshes, TreeBruteForce, ::testing::ValuesIn(mesh_cases),
                         [](const ::testing::TestParamInfo<MeshCase>& info) { return std::string(info.param.name); });

// Closest hits at grazing angles: small triangles tilted at most 0.05 from the plane z = const, met by rays
// at most 0.01 from it aimed at points of them, so that every hit is grazing. Each hit the BVH reports must be
// confirmed by the double-precision test of its triangle (the same distance), and no triangle may be hit nearer. The
// four-wide single-precision test gave hits outside their triangles here.
TEST(TreeBruteForce, BVHClosestHitsAtGrazingAnglesAreConfirmedInDoublePrecision)
{
	auto mesh = makeEmptyMesh("grazing");
	std::mt19937 rng(17);
	std::uniform_real_distribution<float> unit(0.0f, 1.0f), sym(-1.0f, 1.0f);
	for(int i = 0; i < 4000; ++i)
	{
		const Vec3<float> c(unit(rng), unit(rng), unit(rng));
		const float s = 0.02f;
		const auto corner = [&] { return c + Vec3<float>(s * sym(rng), s * sym(rng), 0.05f * s * sym(rng)); };
		addTri(*mesh, corner(), corner(), corner());
	}
	auto tree = buildTree<qz::BVH>(*mesh);
	const std::vector<qz::MollerTrumboreTri> tris = intersectTrisOf(*mesh);
	ThreadContext context;
	std::vector<double> exact_t;
	int num_hits = 0, num_unconfirmed = 0;
	for(int r = 0; r < 30000; ++r)
	{
		// Aimed at a random point of a random triangle from 0.05 to 0.5 away.
		const qz::MollerTrumboreTri& target = tris[std::min((size_t)(unit(rng) * tris.size()), tris.size() - 1)];
		float a = unit(rng), b = unit(rng);
		if(a + b > 1)
		{
			a = 1 - a;
			b = 1 - b;
		}
		const Vec3<float> p(target.data[0] + a * target.data[3] + b * target.data[6],
		                    target.data[1] + a * target.data[4] + b * target.data[7],
		                    target.data[2] + a * target.data[5] + b * target.data[8]);
		const float phi = 6.2831853f * unit(rng), len = 0.05f + 0.45f * unit(rng);
		const Vec3<float> d(std::cos(phi), std::sin(phi), 0.01f * sym(rng));
		const Ray ray = makeRay(p - d * len, d);
		const std::vector<DistanceHitInfo> hits = bruteForceHits(tris, ray, true, exact_t);
		HitInfo hit(0xDEADBEEF, Vec2<float>(-1, -1));
		const double t = tree->traceRay(ray, 3.4028235e38f, context, nullptr, 0xFFFFFFFFu, hit);
		if(t < 0)
		{
			num_unconfirmed += hits.empty() ? 0 : 1;
			continue;
		}
		++num_hits;
		const double tol = 1e-6 * std::max(1.0, t);
		bool confirmed = false, nearer = false;
		for(size_t i = 0; i < hits.size(); ++i)
		{
			confirmed = confirmed || (hits[i].sub_elem_index == hit.sub_elem_index && std::fabs(exact_t[i] - t) <= tol);
			nearer = nearer || exact_t[i] < t - tol;
		}
		if((!confirmed || nearer) && ++num_unconfirmed <= 10)
		{
			std::cout << "ray " << r << ": triangle " << hit.sub_elem_index << " at " << t << " (u, v) ("
			          << hit.sub_elem_coords.x << ", " << hit.sub_elem_coords.y << ")"
			          << (confirmed ? ", a nearer hit exists" : ", not hit there in double precision") << std::endl;
		}
	}
	EXPECT_GT(num_hits, 3000);
	EXPECT_EQ(num_unconfirmed, 0) << "of " << num_hits << " hits";
}
