#include "geometry/KDTree.h"

#include "geometry/ObjectInterface.h"
#include "geometry/RayMesh.h"
#include "geometry/ThreadContext.h"
#include "geometry/TreeStats.h"
#include "geometry/TreeUtils.h"
#include "utils/ConPrint.h"
#include "utils/SSE.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <ostream>
#include <xmmintrin.h>

namespace qz
{

namespace
{

const float KD_BEST_INIT = 3.4028234663852886e38f;
const double KD_RESULT_INIT = 3.4028234663852886e38;
const float KD_SEGMENT_SLACK_HI = 1.0f + 1.0f / 262144.0f; // 1 + 2^-18
const float KD_SEGMENT_SLACK_LO = 1.0f - 1.0f / 262144.0f;

// Per-ray constants of the descent and the triangle tests.
class RayConsts
{
public:
	explicit RayConsts(const Ray& ray)
	{
		r_v = TreeUtils::slabReciprocal(ray);
		_mm_store_ps(axis_or, _mm_unpacklo_ps(ray.start_pos.v, r_v));
		_mm_store_ps(axis_or + 4, _mm_unpackhi_ps(ray.start_pos.v, r_v));
		_mm_store_pd(o, _mm_cvtps_pd(ray.start_pos.v));
		_mm_store_pd(o + 2, _mm_cvtps_pd(_mm_movehl_ps(ray.start_pos.v, ray.start_pos.v)));
		_mm_store_pd(dir, _mm_cvtps_pd(ray.unit_dir.v));
		_mm_store_pd(dir + 2, _mm_cvtps_pd(_mm_movehl_ps(ray.unit_dir.v, ray.unit_dir.v)));
		// A zero component (+0 or -0) is not negative and has the reciprocal +inf: a ray off a split plane
		// stays on its side, one in the plane (NaN) visits both children.
		const __m128 neg = _mm_cmplt_ps(ray.unit_dir.v, _mm_setzero_ps());
		_mm_store_si128((__m128i*)neg_mask, _mm_castps_si128(_mm_unpacklo_ps(neg, neg)));
		_mm_store_si128((__m128i*)(neg_mask + 4), _mm_castps_si128(_mm_unpackhi_ps(neg, neg)));
		min_t = ray.min_t;
	}
	__m128 r_v; // reciprocal direction of the slab tests
	// Indexed by twice the split axis (KDTreeNode::splitAxisTimes2): start and reciprocal of each axis side by
	// side, so that the descent addresses both without shifting the axis field down.
	alignas(16) float axis_or[8];
	alignas(16) double o[4];
	alignas(16) double dir[4];
	alignas(
	    16) uint32_t neg_mask[8]; // [2k]: all ones where the direction is negative (the near child is the right one)
	double min_t;
};

// Entry and exit distances of the ray through the root box (single precision, all axes at once). A ray in a
// face plane gives a NaN distance on that axis (TreeUtils::slabReciprocal): the operand orders below make
// the NaN drop out, so the ray counts as inside the closed box.
inline void clipToRoot(const AABBox& box, const Ray& ray, const RayConsts& rc, float& near_out, float& far_out)
{
	const __m128 a = _mm_mul_ps(_mm_sub_ps(box.min.v, ray.start_pos.v), rc.r_v);
	const __m128 b = _mm_mul_ps(_mm_sub_ps(box.max.v, ray.start_pos.v), rc.r_v);
	const __m128 entry = _mm_min_ps(b, a); // a when either is NaN
	const __m128 exit = _mm_max_ps(a, b);  // b when either is NaN
	// _mm_max_ss(x, acc) and _mm_min_ss(x, acc) keep acc when x is NaN or equal to it; axes x, y, z in order.
	__m128 near = _mm_max_ss(entry, _mm_setzero_ps());
	near = _mm_max_ss(_mm_shuffle_ps(entry, entry, 1), near);
	near = _mm_max_ss(_mm_shuffle_ps(entry, entry, 2), near);
	__m128 far = _mm_min_ss(exit, _mm_set_ss(std::numeric_limits<float>::infinity()));
	far = _mm_min_ss(_mm_shuffle_ps(exit, exit, 1), far);
	far = _mm_min_ss(_mm_shuffle_ps(exit, exit, 2), far);
	near_out = _mm_cvtss_f32(near);
	far_out = _mm_cvtss_f32(far);
}

} // namespace

KDTree::KDTree(RayMesh* mesh_)
    : num_traces(0)
    , num_root_aabb_hits(0)
    , total_num_nodes_touched(0)
    , total_num_leafs_touched(0)
    , total_num_tris_intersected(0)
    , total_num_tris_considered(0)
    , mesh(mesh_)
    , intersect_tris(nullptr)
    , num_intersect_tris(0)
    , numnodesbuilt(0)
    , num_inseparable_tri_leafs(0)
    , num_cheaper_no_split_leafs(0)
    , num_maxdepth_leafs(0)
    , num_under_thresh_leafs(0)
    , num_empty_space_cutoffs(0)
    , cached_checksum(0)
    , checksum_valid(false)
    , tree_specific_min_t(-666.0f)
{
	root_aabb.min = Vec4f(0, 0, 0, 1);
	root_aabb.max = Vec4f(0, 0, 0, 1);
	nodes.resize(2); // node 0: the shared empty leaf; node 1: the root slot
}

KDTree::~KDTree()
{
	SSE::alignedFree(intersect_tris);
}

bool KDTree::diskCachable()
{
	return numTris() >= 1000;
}

unsigned int KDTree::numTris() const
{
	return (unsigned int)mesh->triangles.size();
}

const Vec3<float>& KDTree::triVertPos(unsigned int tri, unsigned int i) const
{
	return mesh->vertices[mesh->triangles[tri].vertex_indices[i]].pos;
}

size_t KDTree::memoryUsage() const
{
	return nodes.size() * sizeof(KDTreeNode) + (size_t)leafgeom.size() * sizeof(uint32_t) +
	       (size_t)num_intersect_tris * sizeof(MollerTrumboreTri);
}

void KDTree::buildIntersectTris()
{
	const unsigned int n = numTris();
	MollerTrumboreTri* tris =
	    static_cast<MollerTrumboreTri*>(SSE::alignedMalloc(sizeof(MollerTrumboreTri) * std::max(n, 1u), 16));
	for(unsigned int i = 0; i < n; ++i)
		tris[i].set(triVertPos(i, 0), triVertPos(i, 1), triVertPos(i, 2));
	SSE::alignedFree(intersect_tris);
	intersect_tris = tris;
	num_intersect_tris = n;
}

void KDTree::postBuild()
{
	tree_specific_min_t = TreeUtils::getTreeSpecificMinT(root_aabb);
	TreeUtils::adviseHugePages(nodes.data(), nodes.size() * sizeof(KDTreeNode));
	TreeUtils::adviseHugePages(leafgeom.data(), leafgeom.size() * sizeof(uint32_t));
	TreeUtils::adviseHugePages(intersect_tris, (size_t)num_intersect_tris * sizeof(MollerTrumboreTri));
	if(((uintptr_t)nodes.data() % 8) != 0)
		conPrint("Warning: nodes are not aligned properly.");
}

namespace
{

// A prefetch the compiler keeps: GCC 12 emitted no instruction for _mm_prefetch calls like these here.
inline void prefetchKept(const void* p)
{
	__asm__ volatile("prefetcht0 %0" : : "m"(*(const char*)p));
}

// Starts the first load that the walk needs below a node whose record is at hand: a leaf's first triangle
// index, or an interior node's right child (its left child mostly shares its cache line).
// The address is selected with a mask, not a branch.
inline void prefetchBelow(const KDTreeNode* tree_nodes, const uint32_t* leaf_geom, const KDTreeNode& n)
{
	const uintptr_t interior = (uintptr_t)0 - (uintptr_t)(n.b & 1u);
	const uintptr_t addr =
	    ((uintptr_t)(tree_nodes + n.rightChild()) & interior) | ((uintptr_t)(leaf_geom + n.leafStart()) & ~interior);
	prefetchKept((const void*)addr);
}

// Node arrays up to this size stay in the first-level cache; their walk issues no prefetches and visits
// empty leaves like the others.
const size_t KD_SMALL_TREE_NODES = 512;

// Front-to-back walk over the leaves that the ray segment [near, far] crosses. The visitor's clip(t_max)
// may lower a popped segment's end; leaf(node, t_max) tests a leaf and returns true to end the walk.
// LOOK_AHEAD prefetches the records that the next steps need; SKIP_EMPTY passes by empty children that the
// segment crosses together with their sibling (no stack entry, no leaf visit). Both pay for trees beyond
// the cache, whose incoherent rays cross many empty leaves; in small trees the extra loads cost more.
template <bool LOOK_AHEAD, bool SKIP_EMPTY, class Visitor>
__attribute__((always_inline)) inline void walkLeavesImpl(const KDTreeNode* tree_nodes, StackFrame* stack,
                                                          const RayConsts& rc, float near, float far, Visitor& visitor)
{
	const uint32_t* const leaf_geom = visitor.tree.leafgeom.data();
	// sp is one past the top entry: a pointer, not an index, saves the entry address arithmetic.
	StackFrame* sp = stack;
	sp->node = 1;
	sp->t_min = near;
	sp->t_max = far;
	++sp;
	while(sp != stack)
	{
		--sp;
		uint32_t node = sp->node;
		// A split within a few ulps of the segment's ends visits both children: the segment ends and t_split
		// are rounded differently, and a ray through the line where two split planes meet a surface must
		// not skip the leaf that holds the surface.
		float t_min_lo = sp->t_min * KD_SEGMENT_SLACK_LO;
		float t_max = visitor.clip(sp->t_max);
		float t_max_hi = t_max * KD_SEGMENT_SLACK_HI;

		while(!tree_nodes[node].isLeaf())
		{
			if constexpr(TREE_TRACE_STATS)
				visitor.counts.nodes++;
			const KDTreeNode& n = tree_nodes[node];
			if constexpr(LOOK_AHEAD)
			{
				_mm_prefetch((const char*)(tree_nodes + n.rightChild()), _MM_HINT_T0);
				// The left child's record is mostly in this node's cache line: look one level further there.
				prefetchBelow(tree_nodes, leaf_geom, tree_nodes[node + 1]);
			}
			const size_t k2 = n.splitAxisTimes2();
			const float* const axis = rc.axis_or + k2;
			const float t_split = (n.splitVal() - axis[0]) * axis[1];
			// Near and far child selected with the axis' sign mask: a branch on the sign mispredicts often, as
			// the split axis changes from node to node.
			const uint32_t left = node + 1;
			const uint32_t swap = (left ^ n.rightChild()) & rc.neg_mask[k2];
			const uint32_t near_child = left ^ swap;
			const uint32_t far_child = n.rightChild() ^ swap;
			// (A branch-free select of the three cases measured slower than these branches.)
			if(t_split > t_max_hi)
				node = near_child;
			else if(t_min_lo > t_split)
				node = far_child;
			else if(SKIP_EMPTY && tree_nodes[near_child].isEmptyLeaf())
			{
				// Both children crossed, the near one empty: go on in the far one alone.
				node = far_child;
				t_min_lo = t_split * KD_SEGMENT_SLACK_LO;
			}
			else
			{
				// A NaN t_split (a ray in the split plane) also lands here: both children are visited. With
				// SKIP_EMPTY an empty far child is written but not kept.
				sp->node = far_child;
				sp->t_min = t_split;
				sp->t_max = t_max;
				sp += SKIP_EMPTY && tree_nodes[far_child].isEmptyLeaf() ? 0 : 1;
				node = near_child;
				t_max = t_split;
				t_max_hi = t_split * KD_SEGMENT_SLACK_HI;
			}
		}
		if constexpr(TREE_TRACE_STATS)
		{
			visitor.counts.nodes++;
			visitor.counts.leaves++;
		}
		// The segment popped next is known now: start its first load so that it overlaps this leaf's tests.
		if constexpr(LOOK_AHEAD)
			if(sp != stack)
				prefetchBelow(tree_nodes, leaf_geom, tree_nodes[sp[-1].node]);
		if(visitor.leaf(tree_nodes[node], t_max))
			return;
	}
}

template <class Visitor>
inline void walkLeaves(const std::vector<KDTreeNode>& tree_nodes, StackFrame* stack, const RayConsts& rc, float near,
                       float far, Visitor& visitor)
{
	if(tree_nodes.size() <= KD_SMALL_TREE_NODES)
		walkLeavesImpl<false, false>(tree_nodes.data(), stack, rc, near, far, visitor);
	else
		walkLeavesImpl<true, true>(tree_nodes.data(), stack, rc, near, far, visitor);
}

// What every leaf visitor needs: the tree, the ray and the transparency test of the object.
class VisitorBase
{
public:
	VisitorBase(const KDTree& tree_, const RayConsts& rc_, const Ray& ray_, ThreadContext& context_,
	            const ObjectInterface* object_)
	    : tree(tree_)
	    , rc(rc_)
	    , ray(ray_)
	    , context(context_)
	    , object(object_)
	{
	}
	// Whether a candidate counts: no object, or the object's material is not null there.
	bool confirmed(uint32_t tri, double t, float u, float v) const
	{
		return !object || object->isNonNullAtHit(context, ray, t, tri, u, v);
	}
	// The one leaf loop of every query: tests the leaf's triangles in order (skip_tri excepted) against
	// [min_t, upper), upper read afresh for every triangle, and calls hit(tri, t, u, v) for each hit.
	// A true result of hit ends the leaf with true. The triangles go two at a time through the paired test,
	// and each lane's skip, distance bounds and hit call follow in leaf order, so the outcome is that of one at
	// a time; an odd last triangle gets the single test.
	template <class HitFunc>
	__attribute__((always_inline)) bool forEachLeafHit(const KDTreeNode& leaf, const double& upper, uint32_t skip_tri,
	                                                   HitFunc hit)
	{
		const uint32_t* tri_index = tree.leafgeom.data() + leaf.leafStart();
		const uint32_t num = leaf.numLeafTris();
		if constexpr(TREE_TRACE_STATS)
			counts.tris_considered += num;
		uint32_t j = 0;
		for(; j + 1 < num; j += 2)
		{
			const uint32_t tri0 = tri_index[j];
			const uint32_t tri1 = tri_index[j + 1];
			if constexpr(TREE_TRACE_STATS)
				counts.tris_tested += (tri0 != skip_tri ? 1 : 0) + (tri1 != skip_tri ? 1 : 0);
			__m128d t2, u2, v2;
			const int lanes = MollerTrumboreTri::intersectPair(tree.intersect_tris[tri0], tree.intersect_tris[tri1],
			                                                   rc.o, rc.dir, t2, u2, v2);
			if(lanes == 0)
				continue;
			if(lanes & 1)
			{
				const double t = _mm_cvtsd_f64(t2);
				if(tri0 != skip_tri && t >= rc.min_t && t < upper &&
				   hit(tri0, t, (float)_mm_cvtsd_f64(u2), (float)_mm_cvtsd_f64(v2)))
					return true;
			}
			if(lanes & 2)
			{
				const double t = _mm_cvtsd_f64(_mm_unpackhi_pd(t2, t2));
				if(tri1 != skip_tri && t >= rc.min_t && t < upper &&
				   hit(tri1, t, (float)_mm_cvtsd_f64(_mm_unpackhi_pd(u2, u2)),
				       (float)_mm_cvtsd_f64(_mm_unpackhi_pd(v2, v2))))
					return true;
			}
		}
		for(; j < num; ++j)
		{
			const uint32_t tri = tri_index[j];
			if(tri == skip_tri)
				continue;
			if constexpr(TREE_TRACE_STATS)
				counts.tris_tested++;
			double t;
			float u, v;
			if(tree.intersect_tris[tri].intersect(rc.o, rc.dir, rc.min_t, upper, t, u, v) && hit(tri, t, u, v))
				return true;
		}
		return false;
	}

	const KDTree& tree;
	const RayConsts& rc;
	const Ray& ray;
	ThreadContext& context;
	const ObjectInterface* object;
	TraceCounts counts; // empty work unless trace statistics are compiled in
};

// Adds a finished query's counts to the tree (counting builds only).
template <class Visitor>
inline void endTrace(const KDTree& tree, const Visitor* visitor, bool root_hit)
{
	if constexpr(TREE_TRACE_STATS)
	{
		TraceCounts counts;
		if(visitor)
			counts = visitor->counts;
		counts.root_hits = root_hit ? 1 : 0;
		tree.addTraceCounts(counts);
	}
}

class ClosestHitVisitor final : public VisitorBase
{
public:
	// Candidates need t < limit: max_t until a hit is found, then the best distance as a float.
	ClosestHitVisitor(const KDTree& tree_, const RayConsts& rc_, const Ray& ray_, double max_t, ThreadContext& context_,
	                  const ObjectInterface* object_, HitInfo& hit_out_)
	    : VisitorBase(tree_, rc_, ray_, context_, object_)
	    , hit_out(hit_out_)
	    , best(KD_BEST_INIT)
	    , limit(std::min(max_t, KD_RESULT_INIT))
	    , result(KD_RESULT_INIT)
	    , found(false)
	{
	}
	float clip(float t_max) const { return std::min(t_max, best); }
	__attribute__((always_inline)) bool leaf(const KDTreeNode& leaf, float t_max)
	{
		forEachLeafHit(leaf, limit, 0xFFFFFFFFu,
		               [&](uint32_t tri, double t, float u, float v)
		               {
			               if(!confirmed(tri, t, u, v))
				               return false;
			               best = (float)t;
			               limit = std::min(limit, (double)best);
			               result = t;
			               hit_out.sub_elem_index = tri;
			               hit_out.sub_elem_coords = Vec2<float>(u, v);
			               found = true;
			               return false;
		               });
		// A hit inside the finished segment is closer than anything in later segments.
		return found && best <= t_max;
	}

	HitInfo& hit_out;
	float best;
	double limit;
	double result;
	bool found;
};

class AnyHitVisitor final : public VisitorBase
{
public:
	AnyHitVisitor(const KDTree& tree_, const RayConsts& rc_, const Ray& ray_, float max_t, ThreadContext& context_,
	              const ObjectInterface* object_, unsigned int ignore_tri_)
	    : VisitorBase(tree_, rc_, ray_, context_, object_)
	    , upper(max_t)
	    , ignore_tri(ignore_tri_)
	    , hit(false)
	{
	}
	float clip(float t_max) const { return t_max; }
	__attribute__((always_inline)) bool leaf(const KDTreeNode& leaf, float)
	{
		hit = forEachLeafHit(leaf, upper, ignore_tri,
		                     [&](uint32_t tri, double t, float u, float v) { return confirmed(tri, t, u, v); });
		return hit;
	}

	double upper;
	unsigned int ignore_tri;
	bool hit;
};

class AllHitsVisitor final : public VisitorBase
{
public:
	AllHitsVisitor(const KDTree& tree_, const RayConsts& rc_, const Ray& ray_, ThreadContext& context_,
	               const ObjectInterface* object_, std::vector<DistanceHitInfo>& hits_out_)
	    : VisitorBase(tree_, rc_, ray_, context_, object_)
	    , hits_out(hits_out_)
	{
	}
	float clip(float t_max) const { return t_max; }
	__attribute__((always_inline)) bool leaf(const KDTreeNode& leaf, float)
	{
		forEachLeafHit(leaf, no_upper, 0xFFFFFFFFu,
		               [&](uint32_t tri, double t, float u, float v)
		               {
			               // A triangle in several leaves is reported once, at its first visit.
			               for(const DistanceHitInfo& h : hits_out)
				               if(h.sub_elem_index == tri)
					               return false;
			               if(confirmed(tri, t, u, v))
				               hits_out.push_back(DistanceHitInfo(tri, Vec2<float>(u, v), (float)t));
			               return false;
		               });
		return false;
	}

	std::vector<DistanceHitInfo>& hits_out;
	const double no_upper = 1.7976931348623157e308;
};

} // namespace

double KDTree::traceRay(const Ray& ray, double max_t, ThreadContext& context, const ObjectInterface* object,
                        unsigned int /*ignore_tri*/, HitInfo& hit_out) const
{
	const RayConsts rc(ray);
	float near, far;
	clipToRoot(root_aabb, ray, rc, near, far);
	far = std::min(far, (float)max_t);
	if(near > far)
	{
		endTrace<ClosestHitVisitor>(*this, nullptr, false);
		return -1.0;
	}
	ClosestHitVisitor visitor(*this, rc, ray, max_t, context, object, hit_out);
	walkLeaves(nodes, context.getTriTreeData().kd_stack, rc, near, far, visitor);
	endTrace(*this, &visitor, true);
	return visitor.found ? visitor.result : -1.0;
}

bool KDTree::doesFiniteRayHit(const Ray& ray, float max_t, ThreadContext& context, const ObjectInterface* object,
                              unsigned int ignore_tri) const
{
	const RayConsts rc(ray);
	float near, far;
	clipToRoot(root_aabb, ray, rc, near, far);
	far = std::min(far, max_t);
	if(near > far)
	{
		endTrace<AnyHitVisitor>(*this, nullptr, false);
		return false;
	}
	AnyHitVisitor visitor(*this, rc, ray, max_t, context, object, ignore_tri);
	walkLeaves(nodes, context.getTriTreeData().kd_stack, rc, near, far, visitor);
	endTrace(*this, &visitor, true);
	return visitor.hit;
}

void KDTree::getAllHits(const Ray& ray, ThreadContext& context, const ObjectInterface* object,
                        std::vector<DistanceHitInfo>& hits_out) const
{
	hits_out.clear();
	const RayConsts rc(ray);
	float near, far;
	clipToRoot(root_aabb, ray, rc, near, far);
	if(near > far)
	{
		endTrace<AllHitsVisitor>(*this, nullptr, false);
		return;
	}
	AllHitsVisitor visitor(*this, rc, ray, context, object, hits_out);
	walkLeaves(nodes, context.getTriTreeData().kd_stack, rc, near, far, visitor);
	endTrace(*this, &visitor, true);
}

double KDTree::traceRayAgainstAllTris(const Ray& ray, float max_t, HitInfo& hit_out) const
{
	hit_out = HitInfo(0, Vec2<float>(0, 0));
	const RayConsts rc(ray);
	float best = KD_BEST_INIT;
	for(uint32_t i = 0; i < num_intersect_tris; ++i)
	{
		double t;
		float u, v;
		if(intersect_tris[i].intersect(rc.o, rc.dir, rc.min_t, (double)best, t, u, v))
		{
			best = (float)t;
			hit_out = HitInfo(i, Vec2<float>(u, v));
		}
	}
	return max_t < best ? -1.0 : (double)best;
}

void KDTree::getAllHitsAllTris(const Ray& ray, std::vector<DistanceHitInfo>& hits_out) const
{
	const RayConsts rc(ray);
	for(uint32_t i = 0; i < num_intersect_tris; ++i)
	{
		double t;
		float u, v;
		if(intersect_tris[i].intersect(rc.o, rc.dir, rc.min_t, 1.7976931348623157e308, t, u, v))
			hits_out.push_back(DistanceHitInfo(i, Vec2<float>(u, v), (float)t));
	}
}

//----------------------------------------------------------------- statistics and debugging

void KDTree::getTreeStats(TreeStats& stats, unsigned int node, unsigned int depth) const
{
	const KDTreeNode& n = nodes[node];
	if(!n.isLeaf())
	{
		stats.num_interior_nodes++;
		getTreeStats(stats, node + 1, depth + 1);
		getTreeStats(stats, n.rightChild(), depth + 1);
	}
	else
	{
		const int num = (int)n.numLeafTris();
		stats.num_leaf_nodes++;
		stats.num_leaf_geom_tris += num;
		stats.average_leafnode_depth += depth;
		stats.max_num_leaf_tris = std::max(stats.max_num_leaf_tris, num);
		stats.leaf_numtri_hist[num]++;
	}

	if(node == 1)
	{
		stats.total_num_nodes = (int)nodes.size();
		stats.num_tris = (int)num_intersect_tris;
		if(stats.num_leaf_nodes > 0)
			stats.average_leafnode_depth /= (double)stats.num_leaf_nodes;
		stats.max_depth = (int)MAX_DEPTH;
		stats.num_cheaper_no_split_leafs = (int)num_cheaper_no_split_leafs;
		stats.num_inseparable_tri_leafs = (int)num_inseparable_tri_leafs;
		stats.num_maxdepth_leafs = (int)num_maxdepth_leafs;
		stats.num_under_thresh_leafs = (int)num_under_thresh_leafs;
		stats.num_empty_space_cutoffs = (int)num_empty_space_cutoffs;
	}
}

void KDTree::printStats() const
{
	TreeStats stats;
	getTreeStats(stats, 1, 0);
	stats.print();
}

void KDTree::addTraceCounts(const TraceCounts& counts) const
{
	auto add = [](uint64_t& counter, uint64_t n)
	{ std::atomic_ref<uint64_t>(counter).fetch_add(n, std::memory_order_relaxed); };
	add(num_traces, 1);
	add(num_root_aabb_hits, counts.root_hits);
	add(total_num_nodes_touched, counts.nodes);
	add(total_num_leafs_touched, counts.leaves);
	add(total_num_tris_considered, counts.tris_considered);
	add(total_num_tris_intersected, counts.tris_tested);
}

void KDTree::printTraceStats() const
{
	// Counted only in builds with TAVRIN_TREE_TRACE_STATS; averages of zero traces print as 0.
	const double n = (double)num_traces;
	auto avg = [n](uint64_t c) { return n > 0 ? (double)c / n : 0.0; };
	conPrint("num_traces: " + toString((unsigned long long)num_traces));
	conPrint("AABB hit fraction: " + doubleToString(avg(num_root_aabb_hits), 5));
	conPrint("av num nodes touched: " + doubleToString(avg(total_num_nodes_touched), 5));
	conPrint("av num leaves touched: " + doubleToString(avg(total_num_leafs_touched), 5));
	conPrint("av num tris considered: " + doubleToString(avg(total_num_tris_considered), 5));
	conPrint("av num tris tested: " + doubleToString(avg(total_num_tris_intersected), 5));
}

void KDTree::printTree(unsigned int node, unsigned int depth, std::ostream& stream)
{
	const std::string indent(2 * depth, ' ');
	const KDTreeNode& n = nodes[node];
	if(!n.isLeaf())
	{
		stream << indent << node << "\n";
		printTree(node + 1, depth + 1, stream);
		printTree(n.rightChild(), depth + 1, stream);
		stream << "\n";
	}
	else
		stream << indent << node << " LEAF (num tris: " << n.numLeafTris() << ")\n";
}

void KDTree::debugPrintTree(unsigned int node, unsigned int depth)
{
	const KDTreeNode& n = nodes[node];
	const std::string indent(depth, ' ');
	if(!n.isLeaf())
	{
		debugPrintTree(node + 1, depth + 1);
		conPrint(indent + "interior node (split axis: " + toString(n.splitAxis()) +
		         ", split val: " + floatToString(n.splitVal()) + ")");
		debugPrintTree(n.rightChild(), depth + 1);
	}
	else
		conPrint(indent + "leaf node");
}

} // namespace qz
