// The generic BVH builder: callback order, leaf rules and the tree reported through the callbacks.
#include "geometry/generic/BVHBuilder.h"
#include "utils/MTwister.h"
#include "utils/PrintOutput.h"

#include <gtest/gtest.h>
#include <map>
#include <set>

namespace
{

// Builds trees over generated boxes and checks them purely through what the builder reports to its
// callbacks. A recorder hands out node indices and stores every interior and leaf report in maps
// keyed by node, plus the order in which they came. The tests then read those maps back after the
// build, covering empty input, a single root leaf, boxes that gain nothing from splitting, and
// full trees of several sizes. A counting print output shows whether the builder printed anything.
class SilentOutput final : public PrintOutput
{
public:
	void print(const std::string&) override { ++lines; }
	void printStr(const std::string&) override { ++lines; }
	int lines = 0;
};

// Records every callback: the nodes created, and per node whether and when it was reported.
class RecordingCallBacks final : public BVHBuilderCallBacks
{
public:
	struct Interior
	{
		uint32_t left, right;
		qz::AABBox left_box, right_box;
		uint32_t parent;
		bool is_left;
	};
	struct Leaf
	{
		std::vector<uint32_t> indices;
		uint32_t parent;
		bool is_left;
	};

	uint32_t createNode() override
	{
		created.push_back(next);
		return next++;
	}
	void markInteriorNode(uint32_t node, uint32_t left, uint32_t right, const qz::AABBox& left_box,
	                      const qz::AABBox& right_box, uint32_t parent, bool is_left) override
	{
		order.push_back(node);
		// The insertion fails if the node is already in the map, so reporting a node twice as
		// interior fails the test here.
		EXPECT_TRUE(interiors.emplace(node, Interior{left, right, left_box, right_box, parent, is_left}).second);
	}
	void markLeafNode(uint32_t node, const std::vector<uint32_t> (&sorted)[3], int left, int right, uint32_t parent,
	                  bool is_left) override
	{
		order.push_back(node);
		// The leaf's range is half-open: left 0 and right 5 copy five indices. Only the first of
		// the three sorted lists is read.
		Leaf leaf{std::vector<uint32_t>(sorted[0].begin() + left, sorted[0].begin() + right), parent, is_left};
		EXPECT_TRUE(leaves.emplace(node, leaf).second);
	}

	uint32_t next = 100; // node indices are the caller's: not starting at 0
	std::vector<uint32_t> created;
	std::vector<uint32_t> order; // nodes in the order they were reported
	std::map<uint32_t, Interior> interiors;
	std::map<uint32_t, Leaf> leaves;
};

std::vector<qz::AABBox> randomBoxes(int n, uint32_t seed)
{
	MTwister rng(seed);
	std::vector<qz::AABBox> boxes;
	for(int i = 0; i < n; ++i)
	{
		const float x = rng.unitRandom() * 10, y = rng.unitRandom() * 10, z = rng.unitRandom() * 10;
		const float s = 0.01f + rng.unitRandom() * 0.5f;
		// The y extent is twice the others, so a size draw of 0.5 gives s = 0.26 and a box of 0.26
		// x 0.52 x 0.26. The 0.01 term keeps boxes from being flat.
		boxes.push_back(qz::AABBox(Vec4f(x, y, z, 1), Vec4f(x + s, y + s * 2, z + s, 1)));
	}
	return boxes;
}

bool contains(const qz::AABBox& outer, const qz::AABBox& inner)
{
	// Touching faces count as contained, and there is no tolerance, so a reported box that is even
	// slightly too small is caught.
	for(int i = 0; i < 3; ++i)
		if(inner.min[i] < outer.min[i] || inner.max[i] > outer.max[i])
			return false;
	return true;
}

TEST(GenericBVHBuilder, NoBoxesMakeNoCallbacks)
{
	SilentOutput out;
	RecordingCallBacks cb;
	BVHBuilder builder(4, 1);
	const qz::AABBox box(Vec4f(0, 0, 0, 1), Vec4f(1, 1, 1, 1));
	builder.build(&box, 0, out, true, cb);
	builder.build(&box, -3, out, true, cb);
	EXPECT_TRUE(cb.created.empty());
	EXPECT_TRUE(cb.order.empty());
}

TEST(GenericBVHBuilder, FewBoxesMakeOneRootLeaf)
{
	SilentOutput out;
	RecordingCallBacks cb;
	BVHBuilder builder(5, 1);
	const std::vector<qz::AABBox> boxes = randomBoxes(5, 1);
	builder.build(boxes.data(), 5, out, true, cb);
	ASSERT_EQ(cb.created, std::vector<uint32_t>{100});
	ASSERT_EQ(cb.leaves.size(), 1u);
	const RecordingCallBacks::Leaf& leaf = cb.leaves.at(100);
	// The root is reported with parent 0 and as not left. Since numbering starts at 100, that 0
	// cannot be mistaken for a created node.
	EXPECT_EQ(leaf.parent, 0u);
	EXPECT_FALSE(leaf.is_left);
	EXPECT_EQ(std::set<uint32_t>(leaf.indices.begin(), leaf.indices.end()), (std::set<uint32_t>{0, 1, 2, 3, 4}));
	EXPECT_EQ(builder.num_under_thresh_leaves, 1);
	EXPECT_EQ(out.lines, 0);
}

TEST(GenericBVHBuilder, CoincidentBoxesCannotBeSplit)
{
	SilentOutput out;
	RecordingCallBacks cb;
	BVHBuilder builder(2, 1);
	// Every subset of these boxes has the same bounds as the whole set, so no split can shrink
	// either side, and all ten stay in one leaf despite the limit of 2.
	const std::vector<qz::AABBox> boxes(10, qz::AABBox(Vec4f(0, 0, 0, 1), Vec4f(1, 1, 1, 1)));
	builder.build(boxes.data(), 10, out, false, cb);
	EXPECT_EQ(cb.created.size(), 1u);
	EXPECT_EQ(cb.leaves.size(), 1u);
	EXPECT_EQ(builder.num_cheaper_nosplit_leaves, 1);
}

// Sizes on both sides of the radix-sort threshold.
class GenericBVHBuilderTree : public ::testing::TestWithParam<int>
{
};

TEST_P(GenericBVHBuilderTree, ReportsAConsistentTreeParentsFirst)
{
	const int n = GetParam();
	SilentOutput out;
	RecordingCallBacks cb;
	BVHBuilder builder(4, 2);
	const std::vector<qz::AABBox> boxes = randomBoxes(n, (uint32_t)n);
	builder.build(boxes.data(), n, out, false, cb);
	EXPECT_EQ(out.lines, 0);

	// Every created node is reported exactly once, the root first; each node after its parent.
	ASSERT_EQ(cb.order.size(), cb.created.size());
	ASSERT_EQ(cb.interiors.size() + cb.leaves.size(), cb.created.size());
	EXPECT_EQ(cb.order.front(), 100u);
	std::map<uint32_t, size_t> position;
	for(size_t i = 0; i < cb.order.size(); ++i)
		position[cb.order[i]] = i;
	// Duplicates in the order would collapse in the map, so equal sizes show that no node was
	// reported twice.
	ASSERT_EQ(position.size(), cb.created.size());
	for(const auto& [node, in] : cb.interiors)
	{
		// The left child is created just before the right one.
		EXPECT_EQ(in.right, in.left + 1);
		EXPECT_LT(position.at(node), position.at(in.left));
		EXPECT_LT(position.at(node), position.at(in.right));
		for(const auto& [child, is_left] : {std::pair{in.left, true}, std::pair{in.right, false}})
		{
			const uint32_t parent =
			    cb.interiors.count(child) ? cb.interiors.at(child).parent : cb.leaves.at(child).parent;
			const bool side = cb.interiors.count(child) ? cb.interiors.at(child).is_left : cb.leaves.at(child).is_left;
			EXPECT_EQ(parent, node);
			EXPECT_EQ(side, is_left);
		}
	}

	// The leaves hold every box once, inside the boxes reported for them up the tree.
	std::map<uint32_t, qz::AABBox> node_box;
	// Boxes are stored under the child they describe. The root is nobody's child and gets no
	// entry, which is what ends the upward walk below.
	for(const auto& [node, in] : cb.interiors)
	{
		node_box[in.left] = in.left_box;
		node_box[in.right] = in.right_box;
	}
	std::vector<int> seen(n, 0);
	int num_leaves = 0;
	for(const auto& [node, leaf] : cb.leaves)
	{
		++num_leaves;
		EXPECT_FALSE(leaf.indices.empty());
		for(uint32_t i : leaf.indices)
		{
			// Stops the test before a bad index could write outside the seen array.
			ASSERT_LT(i, (uint32_t)n);
			++seen[i];
			for(uint32_t up = node; node_box.count(up);)
			{
				EXPECT_TRUE(contains(node_box.at(up), boxes[i])) << "box " << i << " under node " << up;
				up = cb.interiors.count(up) ? cb.interiors.at(up).parent : cb.leaves.at(up).parent;
			}
		}
	}
	for(int i = 0; i < n; ++i)
		EXPECT_EQ(seen[i], 1) << i;
	// Each leaf must be counted under exactly one reason for stopping.
	EXPECT_EQ(builder.num_under_thresh_leaves + builder.num_maxdepth_leaves + builder.num_cheaper_nosplit_leaves +
	              builder.num_could_not_split_leaves,
	          num_leaves);
	// Even the smallest case, 7 boxes against a leaf limit of 4, has to split at least once.
	EXPECT_GT(cb.interiors.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GenericBVHBuilderTree, ::testing::Values(7, 100, 2000));

} // namespace
