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
#include <cmath>
#include <ostream>
#include <xmmintrin.h>

namespace qz
{

namespace
{

const float KD_BEST_INIT = 3.4028234663852886e38f;
const double KD_RESULT_INIT = 3.4028234663852886e38;

// Entry and exit distances of the ray through the root box (single precision, all axes at once).
inline void clipToRoot(const AABBox& box, const Ray& ray, float& near_out, float& far_out)
{
	const __m128 a = _mm_mul_ps(_mm_sub_ps(box.min.v, ray.start_pos.v), ray.recip_unit_dir.v);
	const __m128 b = _mm_mul_ps(_mm_sub_ps(box.max.v, ray.start_pos.v), ray.recip_unit_dir.v);
	alignas(16) float entry[4], exit[4];
	_mm_store_ps(entry, _mm_min_ps(a, b));
	_mm_store_ps(exit, _mm_max_ps(a, b));
	near_out = std::max(std::max(std::max(entry[0], entry[1]), entry[2]), 0.0f);
	far_out = std::min(std::min(exit[0], exit[1]), exit[2]);
}

// Per-ray constants of the descent.
class RayConsts
{
public:
	explicit RayConsts(const Ray& ray)
	{
		o_f[0] = ray.start_pos.x;
		o_f[1] = ray.start_pos.y;
		o_f[2] = ray.start_pos.z;
		const float r[3] = {ray.recip_unit_dir.x, ray.recip_unit_dir.y, ray.recip_unit_dir.z};
		const float d[3] = {ray.unit_dir.x, ray.unit_dir.y, ray.unit_dir.z};
		for(int i = 0; i < 3; ++i)
		{
			o[i] = o_f[i];
			dir[i] = d[i];
			neg[i] = d[i] < 0.0f;
			// A zero component (+0 or -0) is not negative, so its reciprocal must not be either: 1/-0 is
			// -inf, which would send the ray to the wrong side of every split on that axis.
			r_f[i] = d[i] == 0.0f ? std::fabs(r[i]) : r[i];
		}
		min_t = ray.min_t;
	}
	float o_f[3];
	float r_f[3];
	double o[3];
	double dir[3];
	bool neg[3];
	double min_t;
};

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
	if(((uintptr_t)nodes.data() % 8) != 0)
		conPrint("Warning: nodes are not aligned properly.");
}

namespace
{

// Starts loading a leaf's triangles so that their cache misses overlap.
inline void prefetchLeafTris(const MollerTrumboreTri* tris, const uint32_t* tri_index, uint32_t num)
{
	for(uint32_t j = 0; j < num; ++j)
		_mm_prefetch((const char*)(tris + tri_index[j]), _MM_HINT_T0);
}

// Front-to-back walk over the leaves that the ray segment [near, far] crosses. The visitor's clip(t_max)
// may lower a popped segment's end; leaf(node, t_max) tests a leaf and returns true to end the walk.
template <class Visitor>
inline void walkLeaves(const KDTreeNode* tree_nodes, StackFrame* stack, const RayConsts& rc, float near, float far,
                       Visitor& visitor)
{
	stack[0].node = 1;
	stack[0].t_min = near;
	stack[0].t_max = far;
	int top = 0;
	while(top >= 0)
	{
		uint32_t node = stack[top].node;
		float t_min = stack[top].t_min;
		float t_max = visitor.clip(stack[top].t_max);
		--top;

		while(!tree_nodes[node].isLeaf())
		{
			const KDTreeNode& n = tree_nodes[node];
			_mm_prefetch((const char*)(tree_nodes + n.rightChild()), _MM_HINT_T0);
			const unsigned int k = n.splitAxis();
			const float t_split = (n.splitVal() - rc.o_f[k]) * rc.r_f[k];
			const uint32_t near_child = rc.neg[k] ? n.rightChild() : node + 1;
			const uint32_t far_child = rc.neg[k] ? node + 1 : n.rightChild();
			if(t_split > t_max)
				node = near_child;
			else if(t_min > t_split)
				node = far_child;
			else
			{
				// A NaN t_split also lands here: both children are visited.
				++top;
				stack[top].node = far_child;
				stack[top].t_min = t_split;
				stack[top].t_max = t_max;
				node = near_child;
				t_max = t_split;
			}
		}
		if(visitor.leaf(tree_nodes[node], t_max))
			return;
	}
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
	// The leaf's run of triangle indices, with their triangles already being fetched.
	const uint32_t* leafTris(const KDTreeNode& leaf) const
	{
		const uint32_t* tri_index = tree.leafgeom.data() + leaf.leafStart();
		prefetchLeafTris(tree.intersect_tris, tri_index, leaf.numLeafTris());
		return tri_index;
	}

	const KDTree& tree;
	const RayConsts& rc;
	const Ray& ray;
	ThreadContext& context;
	const ObjectInterface* object;
};

class ClosestHitVisitor : public VisitorBase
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
	bool leaf(const KDTreeNode& leaf, float t_max)
	{
		const uint32_t* tri_index = leafTris(leaf);
		const uint32_t num = leaf.numLeafTris();
		for(uint32_t j = 0; j < num; ++j)
		{
			const uint32_t tri = tri_index[j];
			double t;
			float u, v;
			if(tree.intersect_tris[tri].intersect(rc.o, rc.dir, rc.min_t, limit, t, u, v))
			{
				if(!confirmed(tri, t, u, v))
					continue;
				best = (float)t;
				limit = std::min(limit, (double)best);
				result = t;
				hit_out.sub_elem_index = tri;
				hit_out.sub_elem_coords = Vec2<float>(u, v);
				found = true;
			}
		}
		// A hit inside the finished segment is closer than anything in later segments.
		return found && best <= t_max;
	}

	HitInfo& hit_out;
	float best;
	double limit;
	double result;
	bool found;
};

class AnyHitVisitor : public VisitorBase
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
	bool leaf(const KDTreeNode& leaf, float)
	{
		const uint32_t* tri_index = leafTris(leaf);
		const uint32_t num = leaf.numLeafTris();
		for(uint32_t j = 0; j < num; ++j)
		{
			const uint32_t tri = tri_index[j];
			if(tri == ignore_tri)
				continue;
			double t;
			float u, v;
			if(tree.intersect_tris[tri].intersect(rc.o, rc.dir, rc.min_t, upper, t, u, v))
			{
				if(!confirmed(tri, t, u, v))
					continue;
				hit = true;
				return true;
			}
		}
		return false;
	}

	double upper;
	unsigned int ignore_tri;
	bool hit;
};

class AllHitsVisitor : public VisitorBase
{
public:
	AllHitsVisitor(const KDTree& tree_, const RayConsts& rc_, const Ray& ray_, ThreadContext& context_,
	               const ObjectInterface* object_, std::vector<DistanceHitInfo>& hits_out_)
	    : VisitorBase(tree_, rc_, ray_, context_, object_)
	    , hits_out(hits_out_)
	{
	}
	float clip(float t_max) const { return t_max; }
	bool leaf(const KDTreeNode& leaf, float)
	{
		const uint32_t* tri_index = leafTris(leaf);
		const uint32_t num = leaf.numLeafTris();
		for(uint32_t j = 0; j < num; ++j)
		{
			const uint32_t tri = tri_index[j];
			double t;
			float u, v;
			if(tree.intersect_tris[tri].intersect(rc.o, rc.dir, rc.min_t, 1.7976931348623157e308, t, u, v))
			{
				// A triangle in several leaves is reported once, at its first visit.
				bool seen = false;
				for(const DistanceHitInfo& h : hits_out)
					if(h.sub_elem_index == tri)
					{
						seen = true;
						break;
					}
				if(seen)
					continue;
				if(!confirmed(tri, t, u, v))
					continue;
				hits_out.push_back(DistanceHitInfo(tri, Vec2<float>(u, v), (float)t));
			}
		}
		return false;
	}

	std::vector<DistanceHitInfo>& hits_out;
};

} // namespace

double KDTree::traceRay(const Ray& ray, double max_t, ThreadContext& context, const ObjectInterface* object,
                        unsigned int /*ignore_tri*/, HitInfo& hit_out) const
{
	float near, far;
	clipToRoot(root_aabb, ray, near, far);
	far = std::min(far, (float)max_t);
	if(near > far)
		return -1.0;
	const RayConsts rc(ray);
	ClosestHitVisitor visitor(*this, rc, ray, max_t, context, object, hit_out);
	walkLeaves(nodes.data(), context.getTriTreeData().kd_stack, rc, near, far, visitor);
	return visitor.found ? visitor.result : -1.0;
}

bool KDTree::doesFiniteRayHit(const Ray& ray, float max_t, ThreadContext& context, const ObjectInterface* object,
                              unsigned int ignore_tri) const
{
	float near, far;
	clipToRoot(root_aabb, ray, near, far);
	far = std::min(far, max_t);
	if(near > far)
		return false;
	const RayConsts rc(ray);
	AnyHitVisitor visitor(*this, rc, ray, max_t, context, object, ignore_tri);
	walkLeaves(nodes.data(), context.getTriTreeData().kd_stack, rc, near, far, visitor);
	return visitor.hit;
}

void KDTree::getAllHits(const Ray& ray, ThreadContext& context, const ObjectInterface* object,
                        std::vector<DistanceHitInfo>& hits_out) const
{
	hits_out.clear();
	float near, far;
	clipToRoot(root_aabb, ray, near, far);
	if(near > far)
		return;
	const RayConsts rc(ray);
	AllHitsVisitor visitor(*this, rc, ray, context, object, hits_out);
	walkLeaves(nodes.data(), context.getTriTreeData().kd_stack, rc, near, far, visitor);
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

void KDTree::printTraceStats() const
{
	// No query counts traces; averages of zero traces print as 0.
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
