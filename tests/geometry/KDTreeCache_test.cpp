/*
 * Checks that a k-d tree survives being saved to a cache file and loaded again, and that damaged
 * files are refused. A built tree is serialised to a string, which is then reloaded as it is,
 * patched at known offsets, or replaced by a file assembled by hand from nodes and leaf entries. A
 * table of faults drives one parameterised test, which also requires that a refused load leaves
 * the tree empty and still able to build. The remaining tests pin the checksum to the triangle
 * positions and try the deepest tree the loader accepts.
 */
#include "GeometryTestUtils.h"
#include "TreeHolder.h"
#include "TreeInvariants.h"

#include "geometry/ThreadContext.h"
#include "geometry/TreeExcep.h"
#include "utils/SSE.h"

#include <cmath>
#include <gtest/gtest.h>
#include <ostream>

#include <cctype>
#include <cstring>
#include <sstream>
#include <zlib.h>

using namespace geomtest;

namespace
{

// Returns the whole cache file as bytes, so two trees can be compared by comparing strings.
std::string saved(qz::KDTree& tree)
{
	std::ostringstream s(std::ios::binary);
	tree.saveTree(s);
	return s.str();
}

uint32_t getU32(const std::string& f, size_t off)
{
	// Copying through memcpy avoids an unaligned read and keeps the host's byte order. The caller
	// must make sure that off + 4 lies within the string.
	uint32_t x;
	std::memcpy(&x, f.data() + off, 4);
	return x;
}

void putU32(std::string& f, size_t off, uint32_t x)
{
	std::memcpy(&f[off], &x, 4);
}

// A cache file with the given nodes and leaf geometry for the mesh's checksum.
std::string makeFile(uint32_t checksum, const std::vector<qz::KDTreeNode>& nodes, const std::vector<uint32_t>& leaves)
{
	// Layout: magic, version, checksum and node count take 16 bytes, then come 8 bytes per node, a
	// 4-byte leaf count and 4 bytes per leaf entry. Two nodes and three entries make 20 + 16 + 12
	// = 48 bytes. No argument is checked, so faulty trees can be written too.
	std::string f(20 + 8 * nodes.size() + 4 * leaves.size(), '\0');
	putU32(f, 0, 0xE727B363u);
	putU32(f, 4, 1);
	putU32(f, 8, checksum);
	putU32(f, 12, (uint32_t)nodes.size());
	std::memcpy(&f[16], nodes.data(), 8 * nodes.size());
	putU32(f, 16 + 8 * nodes.size(), (uint32_t)leaves.size());
	// An empty vector may return a null data pointer, which memcpy must not be given even for zero
	// bytes.
	if(!leaves.empty())
		std::memcpy(&f[20 + 8 * nodes.size()], leaves.data(), 4 * leaves.size());
	return f;
}

// A chain of interior nodes (right child 0) with the leaf of every triangle at the given depth.
std::string chainFile(uint32_t checksum, unsigned int leaf_depth, unsigned int num_tris)
{
	// Node 0 is the empty placeholder and the root is node 1. A left child is the node that
	// follows its parent, so depth d sits at index d + 1: leaf_depth 62 gives 64 nodes with the
	// leaf at index 63. Splits at 1e30 lie far beyond the mesh, so rays keep to the left side.
	std::vector<qz::KDTreeNode> nodes(1);
	for(unsigned int d = 0; d < leaf_depth; ++d)
		nodes.push_back(qz::KDTreeNode::makeInterior(1e30f, d % 3, 0));
	nodes.push_back(qz::KDTreeNode::makeLeaf(num_tris, 0));
	std::vector<uint32_t> leaves;
	for(unsigned int i = 0; i < num_tris; ++i)
		leaves.push_back(i);
	return makeFile(checksum, nodes, leaves);
}

// The state of a tree that has neither been built nor loaded: two zeroed nodes and no geometry.
// The ASSERT leaves only this helper, so the calling test carries on after a failure.
void expectAsConstructed(const qz::KDTree& tree)
{
	ASSERT_EQ(tree.nodes.size(), 2u);
	// The combined value is 0 only if all four words are 0.
	EXPECT_EQ(tree.nodes[0].a | tree.nodes[0].b | tree.nodes[1].a | tree.nodes[1].b, 0u);
	EXPECT_EQ(tree.leafgeom.size(), 0u);
	EXPECT_EQ(tree.intersect_tris, nullptr);
	EXPECT_EQ(tree.num_intersect_tris, 0u);
}

} // namespace

TEST(KDTreeCache, RoundTripIsByteIdenticalAndAnswersAlike)
{
	auto mesh = makeSoup(1500, 21);
	RecordingPrintOutput out;
	auto built = newTree<qz::KDTree>(*mesh);
	built->build(out, false);
	const std::string file = saved(*built);
	EXPECT_EQ(file.size(), 20 + 8 * built->nodes.size() + 4 * built->leafgeom.size());
	// The magic number 0xE727B363 with its lowest byte first, which pins the byte order of the
	// file.
	EXPECT_EQ(file.substr(0, 4), std::string("\x63\xB3\x27\xE7", 4));

	auto loaded = newTree<qz::KDTree>(*mesh);
	std::istringstream in(file, std::ios::binary);
	loaded->buildFromStream(in, out, true);
	// Saving the loaded tree again covers everything the file stores, without comparing field by
	// field.
	EXPECT_EQ(saved(*loaded), file);
	checkKDTreeInvariants(*loaded);
	EXPECT_EQ(loaded->num_cheaper_no_split_leafs, 0u); // statistics are not stored

	ThreadContext context;
	for(const Ray& ray : makeRays(*mesh, 2000, 4))
	{
		HitInfo a, b;
		const double ta = built->traceRay(ray, 1e30, context, nullptr, 0xFFFFFFFFu, a);
		const double tb = loaded->traceRay(ray, 1e30, context, nullptr, 0xFFFFFFFFu, b);
		// Exact equality is intended: both trees hold the same nodes and leaf order, so they do
		// the same arithmetic.
		ASSERT_EQ(ta, tb);
		// A negative distance is a miss, and then there is no triangle index to compare.
		if(ta >= 0)
		{
			ASSERT_EQ(a.sub_elem_index, b.sub_elem_index);
		}
		ASSERT_EQ(built->doesFiniteRayHit(ray, 1.5f, context, nullptr, 0xFFFFFFFFu),
		          loaded->doesFiniteRayHit(ray, 1.5f, context, nullptr, 0xFFFFFFFFu));
	}
}

TEST(KDTreeCache, ChecksumIsCrcOfTrianglePositions)
{
	auto mesh = makeEmptyMesh();
	// The last coordinate is 10 because (7, 8, 9) would put the three corners on one line and make
	// the triangle degenerate.
	addTri(*mesh, Vec3<float>(1, 2, 3), Vec3<float>(4, 5, 6), Vec3<float>(7, 8, 10));
	const float coords[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
	auto tree = newTree<qz::KDTree>(*mesh);
	// 36 bytes are nine floats of 4 bytes, corner after corner, with no padding or counts between
	// them.
	EXPECT_EQ(tree->checksum(), (uint32_t)crc32(0, reinterpret_cast<const Bytef*>(coords), 36));

	// Normals and materials do not count; the order of triangles and of their corners does.
	auto a = makeSoup(50, 5);
	auto b = makeSoup(50, 5);
	b->addMaterialUsed("other");
	for(RayMeshVertex& v : b->vertices)
		v.normal = Vec3<float>(0, 0, 1);
	EXPECT_EQ(newTree<qz::KDTree>(*a)->checksum(), newTree<qz::KDTree>(*b)->checksum());
	std::swap(b->triangles[0], b->triangles[1]);
	EXPECT_NE(newTree<qz::KDTree>(*a)->checksum(), newTree<qz::KDTree>(*b)->checksum());
	// Undoes the swap, so that the corner rotation is the only difference left for the next check.
	std::swap(b->triangles[0], b->triangles[1]);
	// Corners 0, 1, 2 become 1, 2, 0: the same triangle with the same winding, but its positions
	// are read in another order.
	std::rotate(b->triangles[0].vertex_indices, b->triangles[0].vertex_indices + 1, b->triangles[0].vertex_indices + 3);
	EXPECT_NE(newTree<qz::KDTree>(*a)->checksum(), newTree<qz::KDTree>(*b)->checksum());
}

namespace
{

struct BadFile
{
	const char* what;
	// Receives a good file, the mesh's checksum and its triangle count. Files made from scratch
	// carry the right checksum, so that the loader gets as far as the intended fault.
	std::function<std::string(const std::string& good, uint32_t checksum, unsigned int num_tris)> make;
	const char* message; // exact message, or empty for any
};

// Names the case in test listings.
void PrintTo(const BadFile& c, std::ostream* os)
{
	*os << c.what;
}

// Where several rules could refuse the same file, the message is left empty and any TreeExcep will
// do. Otherwise the text pins which check fires, and so the order of the checks.
const BadFile bad_files[] = {
    {"empty", [](const std::string&, uint32_t, unsigned) { return std::string(); }, "Cached tree file is truncated."},
    {"cut in the header", [](const std::string& g, uint32_t, unsigned) { return g.substr(0, 14); },
     "Cached tree file is truncated."},
    {"cut in the nodes", [](const std::string& g, uint32_t, unsigned) { return g.substr(0, 16 + 8 * 3 + 5); },
     "Cached tree file is truncated."},
    {"cut in the leaves", [](const std::string& g, uint32_t, unsigned) { return g.substr(0, g.size() - 2); },
     "Cached tree file has the wrong length."},
    {"trailing bytes", [](const std::string& g, uint32_t, unsigned) { return g + "x"; },
     "Cached tree file has the wrong length."},
    {"wrong magic",
     [](const std::string& g, uint32_t, unsigned)
     {
	     std::string f = g;
	     f[0] = 0x64;
	     return f;
     },
     "Invalid file magic number."},
    {"version 2",
     [](const std::string& g, uint32_t, unsigned)
     {
	     std::string f = g;
	     putU32(f, 4, 2);
	     return f;
     },
     "Cached tree file is wrong version."},
    {"checksum mismatch",
     [](const std::string& g, uint32_t c, unsigned)
     {
	     std::string f = g;
	     // Adding 1 gives a different value for every checksum, since unsigned arithmetic wraps
	     // from the largest value to 0.
	     putU32(f, 8, c + 1);
	     return f;
     },
     "Checksum mismatch"},
    {"huge node count",
     [](const std::string& g, uint32_t, unsigned)
     {
	     std::string f = g;
	     // The largest count the encoding allows, one below the next case. It passes that limit
	     // but would need about 4 GB of nodes, so the file length must be what stops it.
	     putU32(f, 12, 0x1FFFFFFFu);
	     return f;
     },
     "Cached tree file is truncated."},
    {"node count above the encoding",
     [](const std::string& g, uint32_t, unsigned)
     {
	     std::string f = g;
	     putU32(f, 12, 0x20000000u);
	     return f;
     },
     ""},
    {"node count 1", [](const std::string&, uint32_t c, unsigned) { return makeFile(c, {qz::KDTreeNode()}, {}); }, ""},
    {"huge leaf count",
     [](const std::string& g, uint32_t, unsigned)
     {
	     std::string f = g;
	     // The leaf count follows the nodes, hence the offset 16 + 8 * node count. Four bytes for
	     // each of that many entries exceeds 32 bits, so the length has to be computed in a wider
	     // type.
	     putU32(f, 16 + 8 * getU32(g, 12), 0xFFFFFFF0u);
	     return f;
     },
     "Cached tree file has the wrong length."},
    {"node 0 not empty",
     [](const std::string& g, uint32_t, unsigned)
     {
	     std::string f = g;
	     // Offset 16 is the first word of node 0, which must be all zeros.
	     putU32(f, 16, 5);
	     return f;
     },
     "Cached tree file has an invalid node 0."},
    {"right child out of range",
     [](const std::string&, uint32_t c, unsigned n)
     {
	     return makeFile(c,
	                     {qz::KDTreeNode(), qz::KDTreeNode::makeInterior(0.5f, 0, 9), qz::KDTreeNode::makeLeaf(n, 0)},
	                     std::vector<uint32_t>(n, 0));
     },
     ""},
    {"backward right child",
     [](const std::string&, uint32_t c, unsigned n)
     {
	     // Node 2 names the root as its right child, a cycle that traversal could follow without
	     // end. Node 3 is also reached twice, as node 1's right child and node 2's left, so either
	     // rule may refuse the file.
	     return makeFile(c,
	                     {qz::KDTreeNode(), qz::KDTreeNode::makeInterior(0.5f, 0, 3),
	                      qz::KDTreeNode::makeInterior(0.5f, 1, 1), qz::KDTreeNode::makeLeaf(n, 0)},
	                     std::vector<uint32_t>(n, 0));
     },
     ""},
    {"left child past the end",
     [](const std::string&, uint32_t c, unsigned) {
	     // The interior node is the last of two, so its implied left child would be node 2, which
	     // does not exist.
	     return makeFile(c, {qz::KDTreeNode(), qz::KDTreeNode::makeInterior(0.5f, 0, 0)}, {});
     },
     ""},
    {"node reached twice",
     [](const std::string&, uint32_t c, unsigned n)
     {
	     // Node 2's right child is node 4, which is also node 1's right child.
	     return makeFile(c,
	                     {qz::KDTreeNode(), qz::KDTreeNode::makeInterior(0.5f, 0, 4),
	                      qz::KDTreeNode::makeInterior(0.5f, 1, 4), qz::KDTreeNode::makeLeaf(n, 0),
	                      qz::KDTreeNode::makeLeaf(n, 0)},
	                     std::vector<uint32_t>(n, 0));
     },
     ""},
    {"split axis 3",
     [](const std::string&, uint32_t c, unsigned n)
     {
	     return makeFile(c,
	                     {qz::KDTreeNode(), qz::KDTreeNode::makeInterior(0.5f, 3, 0), qz::KDTreeNode::makeLeaf(n, 0)},
	                     std::vector<uint32_t>(n, 0));
     },
     "Cached tree file has an invalid split axis (node 1)."},
    {"split position not a number",
     [](const std::string&, uint32_t c, unsigned n)
     {
	     return makeFile(
	         c, {qz::KDTreeNode(), qz::KDTreeNode::makeInterior(std::nanf(""), 1, 0), qz::KDTreeNode::makeLeaf(n, 0)},
	         std::vector<uint32_t>(n, 0));
     },
     "Cached tree file has an invalid split position (node 1)."},
    {"interior node at depth 62", [](const std::string&, uint32_t c, unsigned n) { return chainFile(c, 63, n); },
     "Cached tree file exceeds the maximum tree depth."},
    {"leaf run past the leaf geometry",
     [](const std::string&, uint32_t c, unsigned n) {
	     // The run starts at entry 2 and is n long, so it ends at n + 2 although there are only n
	     // entries.
	     return makeFile(c, {qz::KDTreeNode(), qz::KDTreeNode::makeLeaf(n, 2)}, std::vector<uint32_t>(n, 0));
     },
     ""},
    {"leaf entry not a triangle",
     [](const std::string&, uint32_t c, unsigned n)
     {
	     std::vector<uint32_t> leaves(n, 0);
	     // Valid triangle indices run from 0 to n - 1, so n is the smallest bad one. It sits in
	     // the middle so that checking only the first or last entry would miss it.
	     leaves[n / 2] = n;
	     return makeFile(c, {qz::KDTreeNode(), qz::KDTreeNode::makeLeaf(n, 0)}, leaves);
     },
     ""},
};

class KDTreeCacheRefuses : public ::testing::TestWithParam<BadFile>
{
};

} // namespace

TEST_P(KDTreeCacheRefuses, DamagedFileLeavesTheTreeAsConstructed)
{
	auto mesh = makeSoup(1200, 33);
	RecordingPrintOutput out;
	std::string good;
	{
		// The inner scope destroys the built tree, so that only its bytes are left for the load
		// below.
		auto built = newTree<qz::KDTree>(*mesh);
		built->build(out, false);
		good = saved(*built);
	}
	auto tree = newTree<qz::KDTree>(*mesh);
	const std::string file = GetParam().make(good, tree->checksum(), (unsigned int)mesh->triangles.size());
	std::istringstream in(file, std::ios::binary);
	// Stands for a load that succeeded, so a wrongly accepted file fails both branches of the
	// comparison below.
	std::string message = "(no exception)";
	try
	{
		tree->buildFromStream(in, out, true);
	}
	catch(qz::TreeExcep& e)
	{
		message = e.what();
	}
	if(std::string(GetParam().message).empty())
		EXPECT_NE(message, "(no exception)");
	else
		EXPECT_EQ(message, GetParam().message);
	expectAsConstructed(*tree);

	// The same tree then builds normally.
	tree->build(out, false);
	checkKDTreeInvariants(*tree);
	// Equality with the first build shows that the refused load left nothing behind, and it needs
	// the build to be deterministic.
	EXPECT_EQ(saved(*tree), good);
}

INSTANTIATE_TEST_SUITE_P(Files, KDTreeCacheRefuses, ::testing::ValuesIn(bad_files),
                         [](const ::testing::TestParamInfo<BadFile>& info)
                         {
	                         std::string name;
	                         // Test names may hold only letters, digits and underscores, so
	                         // "version 2" becomes "version2". Descriptions in the table must stay
	                         // distinct once stripped.
	                         for(const char* c = info.param.what; *c; ++c)
		                         if(std::isalnum((unsigned char)*c))
			                         name += *c;
	                         return name;
                         });

TEST(KDTreeCache, DeepestLoadableTreeIsTraversed)
{
	// Interior nodes at depths 0 to 61 and the leaf at 62: accepted, and the stack holds.
	auto mesh = makeSoup(1000, 2);
	auto tree = newTree<qz::KDTree>(*mesh);
	// One level less than the refused case of 63 in the table, so the two together fix the limit.
	std::istringstream in(chainFile(tree->checksum(), 62, 1000), std::ios::binary);
	RecordingPrintOutput out;
	tree->buildFromStream(in, out, false);
	ThreadContext context;
	for(const Ray& ray : makeRays(*mesh, 200, 9))
	{
		HitInfo hit;
		HitInfo brute;
		const double t = tree->traceRay(ray, 1e30, context, nullptr, 0xFFFFFFFFu, hit);
		// The single leaf holds every triangle, so the traversal must agree with testing them all
		// directly. The distances are compared as floats.
		const double tb = tree->traceRayAgainstAllTris(ray, 1e30f, brute);
		ASSERT_EQ((float)t, (float)tb);
	}
}

TEST(KDTreeCache, ZeroTrianglesRefused)
{
	auto mesh = makeEmptyMesh();
	auto tree = newTree<qz::KDTree>(*mesh);
	std::istringstream in("", std::ios::binary);
	RecordingPrintOutput out;
	EXPECT_THROW(tree->buildFromStream(in, out, false), qz::TreeExcep);
}
