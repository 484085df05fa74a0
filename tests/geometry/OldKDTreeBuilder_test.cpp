// The superseded kd-tree builder builds the same tree as the current one.
#include "GeometryTestUtils.h"
#include "TreeHolder.h"

#include "geometry/KDTree.h"
#include "geometry/OldKDTreeBuilder.h"

#include <gtest/gtest.h>

using namespace geomtest;

namespace
{

// Builds a kd-tree over the same mesh with two builders and checks that nodes, leaf triangle lists
// and leaf counters agree, for four mesh shapes. The current tree is built first because the old
// builder is handed its bounding box and a copy of its node 0. Separate tests follow for a
// threaded builder that computes triangle boxes and leaves the node and leaf arrays at their size,
// for a triangle record whose projection axes and inverse edge matrix are worked out by hand, and
// for the default object index.
class OldKDTreeBuilderSameTree : public ::testing::TestWithParam<MeshCase>
{
};

TEST_P(OldKDTreeBuilderSameTree, NodesLeavesAndCountersMatch)
{
	const std::unique_ptr<RayMesh> mesh = GetParam().make();
	const TreePtr<qz::KDTree> current = buildTree<qz::KDTree>(*mesh);

	const TreePtr<qz::KDTree> old = newTree<qz::KDTree>(*mesh);
	old->nodes.assign(2, qz::KDTreeNode());
	// Node 0 is copied over, not built, so the comparisons below start at index 1.
	old->nodes[0] = current->nodes[0];
	old->leafgeom.clear();
	RecordingPrintOutput out;
	qz::OldKDTreeBuilder builder;
	builder.build(out, false, *old, current->getAABBoxWS(), old->nodes, old->leafgeom);
	EXPECT_TRUE(out.lines.empty());

	ASSERT_EQ(old->nodes.size(), current->nodes.size());
	for(size_t i = 1; i < old->nodes.size(); ++i)
	{
		ASSERT_EQ(old->nodes[i].a, current->nodes[i].a) << "node " << i;
		ASSERT_EQ(old->nodes[i].b, current->nodes[i].b) << "node " << i;
	}
	// Leaves list their triangles by lower x bound; ties may be listed in another order.
	ASSERT_EQ(old->leafgeom.size(), current->leafgeom.size());
	for(size_t i = 1; i < old->nodes.size(); ++i)
	{
		if(!old->nodes[i].isLeaf())
			continue;
		// The range is read from the old tree alone and then used on both leaf arrays. This relies
		// on the ASSERTs above, which end the test if the nodes or the array sizes differ.
		const uint32_t start = old->nodes[i].leafStart(), count = old->nodes[i].numLeafTris();
		std::vector<uint32_t> a(old->leafgeom.begin() + start, old->leafgeom.begin() + start + count);
		std::vector<uint32_t> b(current->leafgeom.begin() + start, current->leafgeom.begin() + start + count);
		std::sort(a.begin(), a.end());
		std::sort(b.begin(), b.end());
		ASSERT_EQ(a, b) << "leaf " << i;
	}
	// Equal nodes could still come from leaves that were ended for different reasons, so the
	// counters are compared too.
	EXPECT_EQ(old->num_cheaper_no_split_leafs, current->num_cheaper_no_split_leafs);
	EXPECT_EQ(old->num_inseparable_tri_leafs, current->num_inseparable_tri_leafs);
	EXPECT_EQ(old->num_maxdepth_leafs, current->num_maxdepth_leafs);
	EXPECT_EQ(old->num_under_thresh_leafs, current->num_under_thresh_leafs);
	EXPECT_EQ(old->num_empty_space_cutoffs, current->num_empty_space_cutoffs);
}

INSTANTIATE_TEST_SUITE_P(Meshes, OldKDTreeBuilderSameTree,
                         ::testing::Values(MeshCase{"sphere", [] { return makeSphere(12, 24); }},
                                           MeshCase{"soup", [] { return makeSoup(600, 3); }},
                                           MeshCase{"terrain", [] { return makeTerrain(20); }},
                                           MeshCase{"cluster", [] { return makeCluster(400, 5); }}),
                         [](const ::testing::TestParamInfo<MeshCase>& info) { return std::string(info.param.name); });

} // namespace

#include "geometry/BadouelTri.h"
#include "geometry/Intersectable.h"
#include "geometry/ThreadedNLogNKDTreeBuilder.h"

namespace
{

TEST(ThreadedNLogNKDTreeBuilder, ComputesTriangleBoxesOnly)
{
	const std::unique_ptr<RayMesh> mesh = makeSoup(50, 9);
	const TreePtr<qz::KDTree> tree = newTree<qz::KDTree>(*mesh);
	std::vector<qz::KDTreeNode> nodes(2);
	qz::Vector<uint32_t, 8> leaf_geom;
	RecordingPrintOutput out;
	qz::ThreadedBuilder::ThreadedNLogNKDTreeBuilder builder;
	// The box passed in is a default one, and the node and leaf arrays must come back at the sizes
	// they went in with, 2 and 0.
	builder.build(out, true, *tree, qz::AABBox(), nodes, leaf_geom);
	EXPECT_EQ(nodes.size(), 2u);
	EXPECT_EQ(leaf_geom.size(), 0u);
	ASSERT_EQ(builder.getTriBoxes().size(), tree->numTris());
	for(unsigned int t = 0; t < tree->numTris(); ++t)
		for(unsigned int v = 0; v < 3; ++v)
		{
			const Vec3<float>& p = tree->triVertPos(t, v);
			const qz::AABBox& box = builder.getTriBoxes()[t];
			EXPECT_TRUE(box.min.e[0] <= p.x && p.x <= box.max.e[0] && box.min.e[2] <= p.z && p.z <= box.max.e[2]);
			EXPECT_EQ(box.min.e[3], 1.0f);
		}
}

TEST(BadouelTri, ProjectionAndInverseEdgeMatrix)
{
	qz::BadouelTri t;
	// In the plane z = 2: normal along z, projected onto x and y.
	t.set(Vec3<float>(0, 0, 2), Vec3<float>(2, 0, 2), Vec3<float>(0, 4, 2));
	EXPECT_FLOAT_EQ(t.normal[2], 1);
	EXPECT_FLOAT_EQ(t.dist, 2);
	EXPECT_EQ(t.projection_axes[0], 0u);
	EXPECT_EQ(t.projection_axes[1], 1u);
	// Edges a = (2, 0), b = (0, 4): det 8, inverse (b_j, -b_i, -a_j, a_i) / det.
	EXPECT_FLOAT_EQ(t.inv_edge_matrix[0], 0.5f);
	// With det = 2 * 4 - 0 * 0 = 8, the four entries are 4/8, 0, 0 and 2/8.
	EXPECT_FLOAT_EQ(t.inv_edge_matrix[1], 0);
	EXPECT_FLOAT_EQ(t.inv_edge_matrix[2], 0);
	EXPECT_FLOAT_EQ(t.inv_edge_matrix[3], 0.25f);

	// Facing x: projected onto y and z.
	t.set(Vec3<float>(1, 0, 0), Vec3<float>(1, 1, 0), Vec3<float>(1, 0, 1));
	// The edges (0, 1, 0) and (0, 0, 1) give a normal along x, so axis 0 is the one dropped.
	EXPECT_EQ(t.projection_axes[0], 1u);
	EXPECT_EQ(t.projection_axes[1], 2u);

	// A sliver whose projected edges are nearly parallel.
	t.set(Vec3<float>(0, 0, 0), Vec3<float>(1e-5f, 0, 0), Vec3<float>(0, 1e-4f, 0));
	// The edges are at right angles but tiny, so det is 1e-5 * 1e-4 = 1e-9. A plain inverse would
	// hold 1e5, 1e4 and two zeros; 1e9 in all four places shows that the fallback was taken.
	for(float m : t.inv_edge_matrix)
		EXPECT_EQ(m, 1e9f);
}

TEST(Intersectable, ObjectIndexStartsUnset)
{
	class Shape final : public qz::Intersectable
	{
	};
	Shape s;
	EXPECT_EQ(s.getObjectIndex(), -1);
	s.setObjectIndex(3);
	EXPECT_EQ(s.getObjectIndex(), 3);
}

} // namespace
