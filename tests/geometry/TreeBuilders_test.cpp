/*
 * Builds kd-trees and BVHs over small procedural meshes and checks what comes out: leaf kinds,
 * counters, printed lines, error messages and structural invariants. Most tests take the same
 * path: make a mesh, wrap it with newTree, call build with a RecordingPrintOutput, then read the
 * tree's own arrays. The mesh is declared before its tree and so outlives it. Further tests cover
 * the storage behind the builders, the huge-page advice, damaged coordinates and the choice
 * RayMesh makes between the two trees.
 */
#include "GeometryTestUtils.h"
#include "TreeHolder.h"
#include "TreeInvariants.h"

#include "geometry/BuildList.h"
#include "geometry/NLogNKDTreeBuilder.h"
#include "geometry/RendererSettings.h"
#include "geometry/ThreadContext.h"
#include "geometry/TreeExcep.h"
#include "geometry/TreeUtils.h"
#include "utils/SSE.h"

#include <gtest/gtest.h>

#include <limits>
#include <omp.h>

using namespace geomtest;

namespace
{

// Returns the message of a TreeExcep, or "" when f finishes without throwing. Other exception
// types pass through and fail the test.
std::string treeError(const std::function<void()>& f)
{
	try
	{
		f();
	}
	catch(qz::TreeExcep& e)
	{
		return e.what();
	}
	return "";
}

// n copies of one triangle, sharing its three vertices.
std::unique_ptr<RayMesh> makeCoincident(int n)
{
	// All n triangles have the same bounds and centroid, so no plane can separate them. That
	// forces the builders into their leaf fallbacks for any n.
	auto mesh = makeEmptyMesh("coincident");
	mesh->addVertex(Vec3<float>(0, 0, 0));
	mesh->addVertex(Vec3<float>(1, 0, 0));
	mesh->addVertex(Vec3<float>(0, 1, 0));
	const unsigned int idx[3] = {0, 1, 2}, uv[3] = {0, 0, 0};
	for(int i = 0; i < n; ++i)
		mesh->addTriangle(idx, uv, 0);
	return mesh;
}

} // namespace

TEST(KDTreeBuilder, OneTriangleIsARootLeaf)
{
	auto mesh = makeCoincident(1);
	auto tree = newTree<qz::KDTree>(*mesh);
	RecordingPrintOutput out;
	tree->build(out, false);
	// With the flag false a build prints nothing; the next test passes true and finds the build
	// message as the first line.
	EXPECT_TRUE(out.lines.empty());
	// Even a lone leaf takes two nodes, because the kd-tree root sits at index 1.
	ASSERT_EQ(tree->nodes.size(), 2u);
	EXPECT_TRUE(tree->nodes[1].isLeaf());
	EXPECT_EQ(tree->nodes[1].numLeafTris(), 1u);
	EXPECT_EQ(tree->num_under_thresh_leafs, 1u);
	EXPECT_EQ(tree->tree_specific_min_t, 0.0f);
}

TEST(KDTreeBuilder, IdenticalTrianglesAreACheaperNoSplitLeaf)
{
	auto mesh = makeCoincident(2);
	auto tree = newTree<qz::KDTree>(*mesh);
	RecordingPrintOutput out;
	tree->build(out, true);
	ASSERT_EQ(tree->nodes.size(), 2u);
	EXPECT_EQ(tree->nodes[1].numLeafTris(), 2u);
	// A split would leave both triangles together, so it saves nothing. The leaf is counted here
	// and not as under the threshold, as the single triangle was.
	EXPECT_EQ(tree->num_cheaper_no_split_leafs, 1u);
	EXPECT_EQ(out.lines.front(), "\tBuilding kd-tree...");
}

TEST(KDTreeBuilder, FlatMeshNeverSplitsOnItsFlatAxis)
{
	auto mesh = makeEmptyMesh();
	// 900 separate triangles, all at z = 2, so the mesh box has no extent along axis 2.
	for(int i = 0; i < 30; ++i)
		for(int j = 0; j < 30; ++j)
			addTri(*mesh, Vec3<float>((float)i, (float)j, 2), Vec3<float>(i + 0.9f, (float)j, 2),
			       Vec3<float>((float)i, j + 0.9f, 2));
	auto tree = newTree<qz::KDTree>(*mesh);
	RecordingPrintOutput out;
	tree->build(out, false);
	checkKDTreeInvariants(*tree);
	int num_interior = 0;
	for(const qz::KDTreeNode& n : tree->nodes)
		if(!n.isLeaf())
		{
			num_interior++;
			EXPECT_NE(n.splitAxis(), 2u);
		}
	// Without this the axis check would also pass on a tree that never split.
	EXPECT_GT(num_interior, 10);
}

TEST(KDTreeBuilder, SmallClusterInLargeBoxCutsEmptySpace)
{
	auto mesh = makeCluster(200, 3);
	auto tree = newTree<qz::KDTree>(*mesh);
	RecordingPrintOutput out;
	tree->build(out, false);
	checkKDTreeInvariants(*tree);
	EXPECT_GT(tree->num_empty_space_cutoffs, 0u);
}

TEST(KDTreeBuilder, BuiltTreesKeepTheirInvariants)
{
	// The unary plus turns each captureless lambda into a plain function pointer. Without it every
	// lambda has its own type and the braced list could not be deduced.
	for(auto* make : {+[] { return makeSphere(30, 40); }, +[] { return makeSoup(2000, 1); },
	                  +[] { return makeTerrain(30); }, +[] { return makeCoincident(300); }})
	{
		auto mesh = make();
		auto tree = newTree<qz::KDTree>(*mesh);
		RecordingPrintOutput out;
		tree->build(out, false);
		checkKDTreeInvariants(*tree);
		EXPECT_EQ(tree->num_intersect_tris, mesh->triangles.size());
	}
}

// Subtrees built as parallel tasks are appended in the order one thread would write them: the nodes, the
// leaf geometry and the build statistics are the same, whatever the thread count.
TEST(KDTreeBuilder, ParallelBuildGivesTheSerialTree)
{
	const int threads = omp_get_max_threads();
	for(auto* make :
	    {+[] { return makeSoup(30000, 5); }, +[] { return makeTerrain(120); }, +[] { return makeCoincident(5000); }})
	{
		auto mesh = make();
		// A smaller mesh would not reach the parallel path, and the test would compare two serial
		// builds.
		ASSERT_GE(mesh->triangles.size(), qz::NLogNKDTreeBuilder::PARALLEL_MIN_TRIS);
		omp_set_num_threads(1);
		auto serial = buildTree<qz::KDTree>(*mesh);
		omp_set_num_threads(4);
		auto parallel = buildTree<qz::KDTree>(*mesh);
		// Restored before the first comparison: a failing ASSERT returns from the test at once and
		// would otherwise leave four threads set for later tests.
		omp_set_num_threads(threads);
		ASSERT_EQ(parallel->nodes.size(), serial->nodes.size());
		// Comparing the raw fields a and b demands the same layout, not just a tree of the same
		// shape. The size check above keeps the index in range.
		for(size_t i = 0; i < serial->nodes.size(); ++i)
		{
			ASSERT_EQ(parallel->nodes[i].a, serial->nodes[i].a) << i;
			ASSERT_EQ(parallel->nodes[i].b, serial->nodes[i].b) << i;
		}
		ASSERT_EQ(parallel->leafgeom.size(), serial->leafgeom.size());
		for(size_t i = 0; i < serial->leafgeom.size(); ++i)
			ASSERT_EQ(parallel->leafgeom[i], serial->leafgeom[i]) << i;
		EXPECT_EQ(parallel->num_empty_space_cutoffs, serial->num_empty_space_cutoffs);
		EXPECT_EQ(parallel->num_cheaper_no_split_leafs, serial->num_cheaper_no_split_leafs);
		EXPECT_EQ(parallel->num_under_thresh_leafs, serial->num_under_thresh_leafs);
		EXPECT_EQ(parallel->num_inseparable_tri_leafs, serial->num_inseparable_tri_leafs);
		EXPECT_EQ(parallel->num_maxdepth_leafs, serial->num_maxdepth_leafs);
		EXPECT_EQ(parallel->numnodesbuilt, serial->numnodesbuilt);
		checkKDTreeInvariants(*parallel);
	}
}

// Growth from pooled to mapped storage keeps the values; a moved-from list is empty.
TEST(BuildList, GrowthAcrossStorageKindsKeepsValues)
{
	// The number of elements that fills LARGE_BYTES. Pushing three times as many carries the list
	// from small storage well into large storage, and values that depend on the index reveal a
	// lost or shifted block.
	const size_t large = qz::BuildStorage::LARGE_BYTES / sizeof(uint32_t);
	qz::BuildList<uint32_t> list;
	for(uint32_t i = 0; i < 3 * large; ++i)
		list.push_back(i * 7u);
	list.reserve(4 * large);
	ASSERT_EQ(list.size(), 3 * large);
	for(size_t i = 0; i < list.size(); ++i)
		ASSERT_EQ(list[i], (uint32_t)i * 7u) << i;
	qz::BuildList<uint32_t> moved(std::move(list));
	EXPECT_EQ(list.size(), 0u);
	EXPECT_EQ(list.data(), nullptr);
	EXPECT_EQ(moved.size(), 3 * large);
	EXPECT_EQ(moved[3 * large - 1], (uint32_t)(3 * large - 1) * 7u);
	// A moved-from list must remain usable as the target of an assignment.
	list = std::move(moved);
	EXPECT_EQ(list.size(), 3 * large);
	list.clear();
	EXPECT_EQ(list.size(), 0u);
}

TEST(KDTreeBuilder, ZeroTrianglesAndCacheability)
{
	auto empty = makeEmptyMesh();
	auto tree = newTree<qz::KDTree>(*empty);
	RecordingPrintOutput out;
	// The error comes from build; creating a tree over an empty mesh is allowed.
	EXPECT_EQ(treeError([&] { tree->build(out, false); }), "Error, tried to build tree with zero triangles.");
	EXPECT_FALSE(tree->diskCachable());

	auto m999 = makeSoup(999, 2);
	auto m1000 = makeSoup(1000, 2);
	// The soups must have exactly these sizes, or the limit between 999 and 1000 would not be
	// tested. The trees below are never built, so the answer cannot depend on a finished build.
	ASSERT_EQ(m999->triangles.size(), 999u);
	ASSERT_EQ(m1000->triangles.size(), 1000u);
	EXPECT_FALSE(newTree<qz::KDTree>(*m999)->diskCachable());
	EXPECT_TRUE(newTree<qz::KDTree>(*m1000)->diskCachable());
}

TEST(BVHBuilder, FewTrianglesMakeTheRootALeaf)
{
	auto mesh = makeSoup(4, 9);
	auto tree = newTree<qz::BVH>(*mesh);
	RecordingPrintOutput out;
	tree->build(out, false);
	EXPECT_TRUE(out.lines.empty());
	// The BVH root is node 0, unlike the kd-tree's. Leaves count groups of four, so four triangles
	// make one group.
	ASSERT_EQ(tree->nodes.size(), 1u);
	EXPECT_EQ(tree->nodes[0].flags, 3u);
	EXPECT_EQ(tree->nodes[0].left_num_groups, 1u);
	EXPECT_EQ(tree->num_under_thresh_leaves, 1);
	checkBVHInvariants(*tree);
	EXPECT_EQ(tree->debugName(), "BVH");
	EXPECT_FALSE(tree->diskCachable());
	EXPECT_EQ(tree->checksum(), 0u);
}

TEST(BVHBuilder, CoincidentCentroidsMakeAPaddedCheaperNoSplitLeaf)
{
	auto mesh = makeCoincident(5);
	auto tree = newTree<qz::BVH>(*mesh);
	RecordingPrintOutput out;
	tree->build(out, true);
	EXPECT_EQ(out.lines.front(), "\tBVH::build()");
	EXPECT_EQ(tree->nodes[0].left_num_groups, 2u);
	EXPECT_EQ(tree->num_cheaper_nosplit_leaves, 1);
	// Five triangles need two groups, so the leaf has 8 entries, and entries 5 to 7 repeat the
	// fifth triangle.
	ASSERT_EQ(tree->leafgeom.size(), 8u);
	for(int k = 5; k < 8; ++k)
		EXPECT_EQ(tree->leafgeom[k], tree->leafgeom[4]);
	checkBVHInvariants(*tree);

	// The padding repeats a triangle: it is still reported once.
	ThreadContext context;
	std::vector<DistanceHitInfo> hits;
	// The ray meets the plane at (0.2, 0.2), inside the triangle since 0.2 + 0.2 < 1, so it hits
	// all five copies.
	tree->getAllHits(makeRay(Vec3<float>(0.2f, 0.2f, 1), Vec3<float>(0, 0, -1)), context, nullptr, hits);
	EXPECT_EQ(hits.size(), 5u);
}

TEST(BVHBuilder, TooManyCoincidentTrianglesThrow)
{
	// 262141 = 4 * 65535 + 1, so one leaf would need 65536 groups. Coincident triangles cannot be
	// spread over smaller leaves, which leaves build no choice but to throw.
	auto mesh = makeCoincident(262141);
	auto tree = newTree<qz::BVH>(*mesh);
	RecordingPrintOutput out;
	EXPECT_EQ(treeError([&] { tree->build(out, false); }), "BVH Build failure, too many triangles in leaf.");
}

TEST(BVHBuilder, BuiltTreesKeepTheirInvariants)
{
	for(auto* make : {+[] { return makeSphere(30, 40); }, +[] { return makeSoup(2000, 1); },
	                  +[] { return makeTerrain(30); }, +[] { return makeCluster(1000, 4); }})
	{
		auto mesh = make();
		auto tree = newTree<qz::BVH>(*mesh);
		RecordingPrintOutput out;
		tree->build(out, false);
		checkBVHInvariants(*tree);
		EXPECT_GE(tree->nodes.capacity(), mesh->triangles.size() / 4);
	}
}

// The huge-page advice given for the tree's arrays keeps every byte, also of the pages the range shares with
// its neighbours, for a range of several 2 MB pages at an odd offset and for ranges too small for a page.
TEST(TreeUtils, HugePageAdviceKeepsTheContents)
{
	std::vector<uint32_t> data(3 << 20); // 12 MB
	for(size_t i = 0; i < data.size(); ++i)
		data[i] = (uint32_t)(i * 2654435761u);
	// The range starts 1001 elements in and stops 1999 before the end, so its first and last pages
	// also hold elements outside it.
	qz::TreeUtils::adviseHugePages(data.data() + 1001, (data.size() - 3000) * sizeof(uint32_t));
	qz::TreeUtils::adviseHugePages(data.data() + 7, 64);
	qz::TreeUtils::adviseHugePages(data.data(), 0);
	size_t changed = 0;
	for(size_t i = 0; i < data.size(); ++i)
		changed += data[i] != (uint32_t)(i * 2654435761u);
	EXPECT_EQ(changed, 0u);
}

TEST(TreeBuilders, NaNCoordinatesNeitherCrashNorHang)
{
	auto mesh = makeSoup(500, 8);
	// Positions changed after streaming, as a damaged merge could leave them.
	mesh->vertices[3].pos.x = std::numeric_limits<float>::quiet_NaN();
	mesh->vertices[10].pos.y = std::numeric_limits<float>::quiet_NaN();
	// The rays come from a fresh soup made with the same arguments, so the NaN positions do not
	// leak into them. No hit is checked afterwards: the test passes when both builds and all
	// queries return.
	const std::vector<Ray> rays = makeRays(*makeSoup(500, 8), 200, 1);
	ThreadContext context;
	RecordingPrintOutput out;
	{
		auto tree = newTree<qz::BVH>(*mesh);
		tree->build(out, false);
		for(const Ray& ray : rays)
		{
			HitInfo hit;
			tree->traceRay(ray, 1e30, context, nullptr, 0xFFFFFFFFu, hit);
		}
	}
	{
		auto tree = newTree<qz::KDTree>(*mesh);
		tree->build(out, false);
		for(const Ray& ray : rays)
		{
			HitInfo hit;
			tree->traceRay(ray, 1e30, context, nullptr, 0xFFFFFFFFu, hit);
		}
	}
}

TEST(TreeBuilders, RayMeshChoosesTheTreeByThreshold)
{
	RecordingPrintOutput out;
	RendererSettings settings;
	// The threshold itself belongs to the BVH: 99 triangles give a kd-tree, 100 a BVH.
	settings.bih_tri_threshold = 100;
	auto kd_mesh = makeSoup(99, 1);
	kd_mesh->build("", settings, out, false);
	EXPECT_EQ(kd_mesh->tree->debugName(), "kd-tree");
	auto bvh_mesh = makeSoup(100, 1);
	bvh_mesh->build("", settings, out, false);
	EXPECT_EQ(bvh_mesh->tree->debugName(), "BVH");

	ThreadContext context;
	HitInfo hit;
	const Ray ray = makeRay(Vec3<float>(0.5f, 0.5f, -1), Vec3<float>(0.01f, 0.02f, 1));
	// The ray need not hit anything; the closest-hit and any-hit queries only have to agree.
	EXPECT_EQ(bvh_mesh->traceRay(ray, 1e30, context, nullptr, 0xFFFFFFFFu, hit) >= 0,
	          bvh_mesh->doesFiniteRayHit(ray, 1e30f, context, nullptr, 0xFFFFFFFFu));
}
