// Query rules shared by both trees, on two parallel triangles: distance limits, ignore_tri, transparency.
#include "GeometryTestUtils.h"
#include "TreeHolder.h"

#include "geometry/BVH.h"
#include "geometry/KDTree.h"
#include "geometry/ThreadContext.h"
#include "geometry/TreeStats.h"
#include "utils/SSE.h"

#include <gtest/gtest.h>

using namespace geomtest;

namespace
{

// Triangle 0 in the plane z = 1, triangle 1 in z = 2 (index 0 is transparent to TransparentThirdsObject).
std::unique_ptr<RayMesh> twoPlanes()
{
	auto mesh = makeEmptyMesh();
	addTri(*mesh, Vec3<float>(0, 0, 1), Vec3<float>(1, 0, 1), Vec3<float>(0, 1, 1));
	addTri(*mesh, Vec3<float>(0, 0, 2), Vec3<float>(1, 0, 2), Vec3<float>(0, 1, 2));
	return mesh;
}

template <class T>
class TreeQueries : public ::testing::Test
{
protected:
	void SetUp() override
	{
		mesh = twoPlanes();
		tree = buildTree<T>(*mesh);
	}
	std::unique_ptr<RayMesh> mesh;
	TreePtr<T> tree;
	ThreadContext context;
};

typedef ::testing::Types<qz::KDTree, qz::BVH> TreeTypes;
TYPED_TEST_SUITE(TreeQueries, TreeTypes);

} // namespace

TYPED_TEST(TreeQueries, DistanceLimits)
{
	const Ray up = makeRay(Vec3<float>(0.25f, 0.25f, 0), Vec3<float>(0, 0, 1));
	HitInfo hit;
	EXPECT_EQ(this->tree->traceRay(up, 10.0, this->context, nullptr, 0xFFFFFFFFu, hit), 1.0);
	EXPECT_EQ(hit.sub_elem_index, 0u);
	EXPECT_FLOAT_EQ(hit.sub_elem_coords.x, 0.25f);
	// A hit exactly at max_t does not count, in either query.
	EXPECT_EQ(this->tree->traceRay(up, 1.0, this->context, nullptr, 0xFFFFFFFFu, hit), -1.0);
	EXPECT_FALSE(this->tree->doesFiniteRayHit(up, 1.0f, this->context, nullptr, 0xFFFFFFFFu));
	EXPECT_TRUE(this->tree->doesFiniteRayHit(up, 1.0001f, this->context, nullptr, 0xFFFFFFFFu));
	// A hit exactly at min_t counts.
	const Ray from_one = makeRay(Vec3<float>(0.25f, 0.25f, 0), Vec3<float>(0, 0, 1), 2.0f);
	EXPECT_EQ(this->tree->traceRay(from_one, 10.0, this->context, nullptr, 0xFFFFFFFFu, hit), 2.0);
	EXPECT_EQ(hit.sub_elem_index, 1u);

	// A ray that misses the root box leaves hit_out alone.
	const Ray away = makeRay(Vec3<float>(5, 5, 0), Vec3<float>(0.1f, 0.1f, 1));
	HitInfo untouched(77, Vec2<float>(3, 3));
	EXPECT_EQ(this->tree->traceRay(away, 10.0, this->context, nullptr, 0xFFFFFFFFu, untouched), -1.0);
	EXPECT_EQ(untouched.sub_elem_index, 77u);
	std::vector<DistanceHitInfo> hits(3);
	this->tree->getAllHits(away, this->context, nullptr, hits);
	EXPECT_TRUE(hits.empty());
}

TYPED_TEST(TreeQueries, IgnoreTriAndTransparency)
{
	const Ray up = makeRay(Vec3<float>(0.25f, 0.25f, 0), Vec3<float>(0, 0, 1));
	HitInfo hit;
	// The any-hit query skips ignore_tri; the closest-hit query does not consult it.
	EXPECT_FALSE(this->tree->doesFiniteRayHit(up, 1.5f, this->context, nullptr, 0));
	EXPECT_TRUE(this->tree->doesFiniteRayHit(up, 2.5f, this->context, nullptr, 0));
	EXPECT_EQ(this->tree->traceRay(up, 10.0, this->context, nullptr, 0, hit), 1.0);
	EXPECT_EQ(hit.sub_elem_index, 0u);

	// With triangle 0 transparent the one behind it is found.
	TransparentThirdsObject object;
	EXPECT_EQ(this->tree->traceRay(up, 10.0, this->context, &object, 0xFFFFFFFFu, hit), 2.0);
	EXPECT_EQ(hit.sub_elem_index, 1u);
	EXPECT_FALSE(this->tree->doesFiniteRayHit(up, 1.5f, this->context, &object, 0xFFFFFFFFu));
	std::vector<DistanceHitInfo> hits;
	this->tree->getAllHits(up, this->context, &object, hits);
	ASSERT_EQ(hits.size(), 1u);
	EXPECT_EQ(hits[0].sub_elem_index, 1u);
	EXPECT_EQ(hits[0].dist, 2.0f);
	this->tree->getAllHits(up, this->context, nullptr, hits);
	EXPECT_EQ(hits.size(), 2u);
}

// Two copies of one triangle in one leaf group are hit at exactly the same distance: the closest hit is the
// copy in the earlier lane, with and without an object confirming hits.
TEST(BVHQueries, EqualDistancesInOneGroupGoToTheEarlierLane)
{
	auto mesh = makeEmptyMesh();
	addTri(*mesh, Vec3<float>(5, 5, 3), Vec3<float>(6, 5, 3), Vec3<float>(5, 6, 3));
	for(int copy = 0; copy < 2; ++copy)
		addTri(*mesh, Vec3<float>(0, 0, 1), Vec3<float>(1, 0, 1), Vec3<float>(0, 1, 1));
	auto tree = buildTree<qz::BVH>(*mesh);
	ASSERT_EQ(tree->leafgeom.size(), 4u); // one leaf of one group
	unsigned int first_copy = 0;
	for(uint32_t tri : tree->leafgeom)
		if(tri != 0)
		{
			first_copy = tri;
			break;
		}
	ThreadContext context;
	TransparentThirdsObject object; // both copies opaque
	const Ray up = makeRay(Vec3<float>(0.25f, 0.25f, 0), Vec3<float>(0, 0, 1));
	for(const ObjectInterface* obj : {(const ObjectInterface*)nullptr, (const ObjectInterface*)&object})
	{
		HitInfo hit;
		EXPECT_EQ(tree->traceRay(up, 10.0, context, obj, 0xFFFFFFFFu, hit), 1.0);
		EXPECT_EQ(hit.sub_elem_index, first_copy);
	}
}

TEST(KDTreeStats, CountsNodesLeavesAndHistogram)
{
	auto mesh = twoPlanes();
	auto tree = newTree<qz::KDTree>(*mesh);
	RecordingPrintOutput out;
	tree->build(out, true);
	EXPECT_NE(std::find(out.lines.begin(), out.lines.end(), "\tmax tree depth: 62"), out.lines.end());
	qz::TreeStats stats;
	tree->getTreeStats(stats, 1, 0);
	EXPECT_EQ(stats.total_num_nodes, (int)tree->nodes.size());
	EXPECT_EQ(stats.num_tris, 2);
	EXPECT_EQ(stats.max_depth, 62);
	EXPECT_EQ(stats.num_leaf_nodes, stats.num_interior_nodes + 1); // node 0 counts once per empty right child
	int leaves = 0;
	for(const auto& entry : stats.leaf_numtri_hist)
		leaves += entry.second;
	EXPECT_EQ(leaves, stats.num_leaf_nodes);
	EXPECT_GE(stats.num_leaf_geom_tris, 2);
}

// Five copies of one triangle share one kd leaf (two pairs and one single test) and are hit at exactly the
// same distance: the closest hit is the earliest entry of the leaf that counts, all hits come in leaf order.
TEST(KDTreeQueries, EqualDistancesInOneLeafGoToTheEarlierEntry)
{
	auto mesh = makeEmptyMesh();
	for(int copy = 0; copy < 5; ++copy)
		addTri(*mesh, Vec3<float>(0, 0, 1), Vec3<float>(1, 0, 1), Vec3<float>(0, 1, 1));
	auto tree = buildTree<qz::KDTree>(*mesh);
	ASSERT_TRUE(tree->nodes[1].isLeaf());
	ASSERT_EQ(tree->nodes[1].numLeafTris(), 5u);
	const std::vector<uint32_t> order(tree->leafgeom.begin(), tree->leafgeom.end());
	ThreadContext context;
	TransparentThirdsObject object;
	const Ray up = makeRay(Vec3<float>(0.25f, 0.5f, 0), Vec3<float>(0, 0, 1));
	for(const ObjectInterface* obj : {(const ObjectInterface*)nullptr, (const ObjectInterface*)&object})
	{
		std::vector<uint32_t> counted;
		for(uint32_t tri : order)
			if(!obj || TransparentThirdsObject::opaque(tri))
				counted.push_back(tri);
		HitInfo hit;
		EXPECT_EQ(tree->traceRay(up, 10.0, context, obj, 0xFFFFFFFFu, hit), 1.0);
		EXPECT_EQ(hit.sub_elem_index, counted[0]);
		EXPECT_FLOAT_EQ(hit.sub_elem_coords.x, 0.25f);
		EXPECT_FLOAT_EQ(hit.sub_elem_coords.y, 0.5f);
		std::vector<DistanceHitInfo> hits;
		tree->getAllHits(up, context, obj, hits);
		ASSERT_EQ(hits.size(), counted.size());
		for(size_t i = 0; i < hits.size(); ++i)
			EXPECT_EQ(hits[i].sub_elem_index, counted[i]);
		// With one copy ignored the any-hit query finds another.
		EXPECT_TRUE(tree->doesFiniteRayHit(up, 1.5f, context, nullptr, counted[0]));
	}
}

// Two halves of a square share their box, so they share one kd leaf and one paired test: the any-hit query
// skips ignore_tri in either lane, and the closest-hit query reports the half the ray meets.
TEST(KDTreeQueries, IgnoreTriInEitherLaneOfALeaf)
{
	auto mesh = makeEmptyMesh();
	addTri(*mesh, Vec3<float>(0, 0, 1), Vec3<float>(1, 0, 1), Vec3<float>(0, 1, 1));
	addTri(*mesh, Vec3<float>(1, 1, 1), Vec3<float>(0, 1, 1), Vec3<float>(1, 0, 1));
	auto tree = buildTree<qz::KDTree>(*mesh);
	ASSERT_TRUE(tree->nodes[1].isLeaf());
	ASSERT_EQ(tree->nodes[1].numLeafTris(), 2u);
	ThreadContext context;
	for(unsigned int tri = 0; tri < 2; ++tri)
	{
		const float xy = tri == 0 ? 0.25f : 0.75f;
		const Ray up = makeRay(Vec3<float>(xy, xy, 0), Vec3<float>(0, 0, 1));
		EXPECT_TRUE(tree->doesFiniteRayHit(up, 1.5f, context, nullptr, 1 - tri)) << tri;
		EXPECT_FALSE(tree->doesFiniteRayHit(up, 1.5f, context, nullptr, tri)) << tri;
		HitInfo hit;
		EXPECT_EQ(tree->traceRay(up, 10.0, context, nullptr, 0xFFFFFFFFu, hit), 1.0);
		EXPECT_EQ(hit.sub_elem_index, tri);
	}
}
