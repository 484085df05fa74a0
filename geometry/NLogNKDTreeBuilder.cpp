#include "geometry/NLogNKDTreeBuilder.h"

#include "geometry/KDSplitSearch.h"
#include "geometry/KDTree.h"
#include "geometry/RadixSort.h"
#include "geometry/TreeExcep.h"
#include "utils/Clock.h"
#include "utils/PrintOutput.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <omp.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace qz
{

namespace
{

inline float lane(const Vec4f& v, unsigned int a)
{
	return v.e[a];
}

// scratch is raw storage of one 8-byte bound per entry, shared by the sorts of both bound types.
template <class Bound, class Pred>
void sortBounds(BuildList<Bound>& list, BuildList<uint64_t>& scratch)
{
	static_assert(sizeof(Bound) == sizeof(uint64_t) && alignof(Bound) <= alignof(uint64_t), "8-byte bounds");
	if(list.size() > 319)
	{
		scratch.resizeUninitialised(list.size());
		radixSortByFloatKey(list.data(), reinterpret_cast<Bound*>(scratch.data()), list.size(),
		                    [](const Bound& b) { return b.bound; });
	}
	else
		std::sort(list.begin(), list.end(), Pred());
}

// Ordered filter of src into dst, with room for at least room entries: a new list gets exactly that, a reused
// one grows by half its capacity at least.
template <class Bound, class Keep>
void filterInto(const BuildList<Bound>& src, BuildList<Bound>& dst, Keep keep, size_t room)
{
	dst.clear();
	if(room > dst.capacity())
		dst.reserve(std::max(room, dst.capacity() + dst.capacity() / 2));
	for(const Bound& b : src)
		if(keep(b.tri))
			dst.push_back(b);
}

std::mutex print_mutex; // the builder's lines and the depth-5 counter, from whichever task reaches them

} // namespace

// The output of one subtree: its nodes (its root at local index 0; right-child index 0 still means the
// shared empty leaf, as no subtree root is a right child within its own subtree), its leaf geometry, its
// statistics, and the lists of its depths from first_depth on.
class NLogNKDTreeBuilder::Subtree
{
public:
	// The lists of depth first_depth are first; those of a depth d below it are deeper[d - deeper_base].
	Subtree(LayerInfo& first_, std::vector<LayerInfo>* deeper_, unsigned int first_depth_, unsigned int deeper_base_,
	        BuildList<KDTreeNode>& nodes_, BuildList<uint32_t>& leaf_geom_)
	    : first(first_)
	    , deeper(deeper_)
	    , first_depth(first_depth_)
	    , deeper_base(deeper_base_)
	    , nodes(nodes_)
	    , leaf_geom(leaf_geom_)
	{
	}
	LayerInfo& layer(unsigned int depth) { return depth == first_depth ? first : (*deeper)[depth - deeper_base]; }

	LayerInfo& first;
	std::vector<LayerInfo>* deeper; // set by the thread that builds the subtree
	unsigned int first_depth;
	unsigned int deeper_base;
	BuildList<KDTreeNode>& nodes;
	BuildList<uint32_t>& leaf_geom;
	uint32_t num_inseparable = 0, num_cheaper_no_split = 0, num_maxdepth = 0, num_under_thresh = 0,
	         num_empty_cutoffs = 0;
	std::exception_ptr error;
};

namespace
{

// A subtree built by a task of its own, into arrays of its own; the lists of its first depth are its own,
// those below come from the lists of the thread that builds it.
class OwnSubtree
{
public:
	OwnSubtree() { nodes.push_back(KDTreeNode()); } // the root slot
	NLogNKDTreeBuilder::LayerInfo first;
	BuildList<KDTreeNode> nodes;
	BuildList<uint32_t> leaf_geom;
};

// The lists below the first depth of the subtrees a thread builds: one subtree at a time, since a subtree
// built on one thread reaches no point where the thread could take up another task before it is done.
std::vector<NLogNKDTreeBuilder::LayerInfo>& threadLayers(unsigned int max_depth)
{
	static thread_local std::vector<NLogNKDTreeBuilder::LayerInfo> layers;
	while(layers.size() < max_depth + 1)
		layers.emplace_back(true);
	return layers;
}

// Appends a subtree built at local indices; its root goes to nodes.size().
void appendSubtree(const BuildList<KDTreeNode>& sub_nodes, const BuildList<uint32_t>& sub_geom,
                   BuildList<KDTreeNode>& nodes, BuildList<uint32_t>& leaf_geom)
{
	if((uint64_t)nodes.size() + sub_nodes.size() >= KDTree::MAX_NUM_NODES)
		throw TreeExcep("kd-tree too large: more than 2^29 nodes.");
	if((uint64_t)leaf_geom.size() + sub_geom.size() >= KDTree::MAX_NUM_LEAF_GEOM)
		throw TreeExcep("kd-tree too large: more than 2^31 leaf geometry entries.");
	const uint32_t node_base = (uint32_t)nodes.size();
	const uint32_t geom_base = (uint32_t)leaf_geom.size();
	for(const KDTreeNode& n : sub_nodes)
	{
		if(n.isLeaf())
			nodes.push_back(KDTreeNode::makeLeaf(n.numLeafTris(), n.leafStart() + geom_base));
		else
			nodes.push_back(KDTreeNode::makeInterior(n.splitVal(), n.splitAxis(),
			                                         n.rightChild() == 0 ? 0 : n.rightChild() + node_base));
	}
	for(uint32_t t : sub_geom)
		leaf_geom.push_back(t);
}

} // namespace

NLogNKDTreeBuilder::NLogNKDTreeBuilder()
    : print_output(nullptr)
    , verbose(false)
    , tree(nullptr)
    , max_depth(0)
{
}

NLogNKDTreeBuilder::~NLogNKDTreeBuilder() {}

void NLogNKDTreeBuilder::fillAndSortAxis(LayerInfo& layer, unsigned int a, unsigned int n)
{
	LowerBound* lower = layer.lower[a].data();
	UpperBound* upper = layer.upper[a].data();
	for(unsigned int j = 0; j < n; ++j)
	{
		lower[j].bound = lane(tri_boxes[j].min, a);
		lower[j].tri = j;
		upper[j].bound = lane(tri_boxes[j].max, a);
		upper[j].tri = j;
	}
	BuildList<uint64_t> scratch;
	sortBounds<LowerBound, LowerPred>(layer.lower[a], scratch);
	sortBounds<UpperBound, UpperPred>(layer.upper[a], scratch);
}

void NLogNKDTreeBuilder::build(PrintOutput& print_output, bool verbose, KDTree& tree, const AABBox& root_box,
                               std::vector<KDTreeNode>& nodes, qz::Vector<uint32_t, 8>& leaf_geom)
{
	const unsigned int max_depth = tree.calcMaxDepth();
	double timer_start = getCurTimeRealSec();

	const unsigned int n = tree.numTris();
	const int num_threads = n >= PARALLEL_MIN_TRIS ? omp_get_max_threads() : 1;
	tri_boxes.resize(n);
#pragma omp parallel for num_threads(num_threads) schedule(static)
	for(unsigned int j = 0; j < n; ++j)
	{
		const Vec3<float>& a = tree.triVertPos(j, 0);
		const Vec3<float>& b = tree.triVertPos(j, 1);
		const Vec3<float>& c = tree.triVertPos(j, 2);
		const __m128 va = _mm_set_ps(1.0f, a.z, a.y, a.x);
		const __m128 vb = _mm_set_ps(1.0f, b.z, b.y, b.x);
		const __m128 vc = _mm_set_ps(1.0f, c.z, c.y, c.x);
		tri_boxes[j].min.v = _mm_min_ps(_mm_min_ps(va, vb), vc);
		tri_boxes[j].max.v = _mm_max_ps(_mm_max_ps(va, vb), vc);
	}

	// The root's lists are released as its children are made; the deeper ones are reused node after node.
	layers.clear();
	layers.emplace_back(false);
	while(layers.size() < max_depth + 1)
		layers.emplace_back(true);
	for(unsigned int a = 0; a < 3; ++a)
	{
		layers[0].lower[a].resizeUninitialised(n);
		layers[0].upper[a].resizeUninitialised(n);
	}
	timer_start = getCurTimeRealSec();
	// One axis per thread: its two lists are filled and sorted with one scratch list.
	std::exception_ptr error;
#pragma omp parallel for num_threads(std::min(num_threads, 3)) schedule(static, 1)
	for(unsigned int a = 0; a < 3; ++a)
		try
		{
			fillAndSortAxis(layers[0], a, n);
		}
		catch(...)
		{
#pragma omp critical(kd_build_error)
			error = std::current_exception();
		}
	if(error)
		std::rethrow_exception(error);
	if(verbose)
		print_output.print("\t\tSort took " + doubleToString(getCurTimeRealSec() - timer_start, 5) + " s");

	doBuild(print_output, verbose, tree, 1, 0, max_depth, root_box, nodes, leaf_geom);
}

void NLogNKDTreeBuilder::makeLeaf(unsigned int node_index, const LayerInfo& layer, BuildList<KDTreeNode>& nodes,
                                  BuildList<uint32_t>& leaf_geom)
{
	const size_t n = layer.lower[0].size();
	if((uint64_t)leaf_geom.size() + n >= KDTree::MAX_NUM_LEAF_GEOM)
		throw TreeExcep("kd-tree too large: more than 2^31 leaf geometry entries.");
	nodes[node_index] = KDTreeNode::makeLeaf((uint32_t)n, (uint32_t)leaf_geom.size());
	for(const LowerBound& b : layer.lower[0])
		leaf_geom.push_back(b.tri);
}

void NLogNKDTreeBuilder::doBuild(PrintOutput& print_output_, bool verbose_, KDTree& tree_, unsigned int node_index,
                                 unsigned int depth, unsigned int max_depth_, const AABBox& node_box,
                                 std::vector<KDTreeNode>& nodes, qz::Vector<uint32_t, 8>& leaf_geom)
{
	print_output = &print_output_;
	verbose = verbose_;
	tree = &tree_;
	max_depth = max_depth_;
	// Built in build storage and copied out at its exact size.
	BuildList<KDTreeNode> out_nodes;
	BuildList<uint32_t> out_geom;
	out_nodes.reserve(nodes.size());
	for(const KDTreeNode& n : nodes)
		out_nodes.push_back(n);
	out_geom.reserve(leaf_geom.size());
	for(uint32_t t : leaf_geom)
		out_geom.push_back(t);
	Subtree task(layers[depth], &layers, depth, 0, out_nodes, out_geom);
	const bool parallel =
	    omp_get_max_threads() > 1 && !omp_in_parallel() && layers[depth].lower[0].size() >= PARALLEL_MIN_TRIS;
	if(parallel)
	{
		const int num_threads = omp_get_max_threads();
#pragma omp parallel num_threads(num_threads)
#pragma omp single
		{
			try
			{
				buildNode(task, node_index, depth, node_box);
			}
			catch(...)
			{
				task.error = std::current_exception();
			}
		}
		// Every thread of the team releases the lists it built with, and what the threads' allocator pools
		// now hold unused goes back to the system.
#pragma omp parallel num_threads(num_threads)
		std::vector<LayerInfo>().swap(threadLayers(max_depth));
#ifdef __GLIBC__
		malloc_trim(0);
#endif
	}
	else
		buildNode(task, node_index, depth, node_box);
	tree->num_inseparable_tri_leafs += task.num_inseparable;
	tree->num_cheaper_no_split_leafs += task.num_cheaper_no_split;
	tree->num_maxdepth_leafs += task.num_maxdepth;
	tree->num_under_thresh_leafs += task.num_under_thresh;
	tree->num_empty_space_cutoffs += task.num_empty_cutoffs;
	if(task.error)
		std::rethrow_exception(task.error);
	nodes.assign(out_nodes.begin(), out_nodes.end());
	BuildList<KDTreeNode>().swap(out_nodes);
	leaf_geom.resize(out_geom.size());
	if(out_geom.size() > 0)
		std::memcpy(leaf_geom.data(), out_geom.data(), out_geom.size() * sizeof(uint32_t));
}

void NLogNKDTreeBuilder::buildNode(Subtree& task, unsigned int node_index, unsigned int depth, const AABBox& node_box)
{
	LayerInfo& layer = task.layer(depth);
	BuildList<KDTreeNode>& nodes = task.nodes;
	BuildList<uint32_t>& leaf_geom = task.leaf_geom;
	const unsigned int N = (unsigned int)layer.lower[0].size();

	if(depth == 5)
	{
		std::lock_guard<std::mutex> lock(print_mutex);
		if(verbose)
			print_output->print("\t" + toString(tree->numnodesbuilt) + "/" + "32" + " nodes at depth 5 built.");
		tree->numnodesbuilt++;
	}
	const float ex = lane(node_box.max, 0) - lane(node_box.min, 0);
	const float ey = lane(node_box.max, 1) - lane(node_box.min, 1);
	const float ez = lane(node_box.max, 2) - lane(node_box.min, 2);
	const float extent[3] = {ex, ey, ez};
	const float SA = 2.0f * (ex * ey + ex * ez + ey * ez);

	if(N <= 1 || depth >= max_depth || SA == 0.0f)
	{
		makeLeaf(node_index, layer, nodes, leaf_geom);
		if(depth >= max_depth)
			task.num_maxdepth++;
		else
			task.num_under_thresh++;
		return;
	}

	// Split search.
	KDSplitSearch search(N, SA);

	for(int a = 0; a < 3; ++a)
	{
		const float ea = extent[a];
		if(ea == 0.0f)
			continue;
		const int b = a == 0 ? 1 : 0;
		const int c = a == 2 ? 1 : 2;
		const float box_min = lane(node_box.min, a);
		const float box_max = lane(node_box.max, a);
		const LowerBound* lower = layer.lower[a].data();
		const UpperBound* upper = layer.upper[a].data();

		search.beginAxis(a, box_min, box_max, extent[b], extent[c]);
		search.offerEmptyMargins(lower[0].bound, upper[N - 1].bound, ea);

		// Sweep of the lower bounds.
		{
			float prev = -3.4028235e38f;
			unsigned int upper_cursor = 0;
			for(unsigned int k = 0; k < N; ++k)
			{
				const float H = lower[k].bound;
				const bool same_as_prev = H == prev;
				prev = H;
				if(same_as_prev)
					continue;
				if(!(H >= box_min && H <= box_max))
					continue;
				while(upper_cursor < N && upper[upper_cursor].bound <= H)
					upper_cursor++;
				const unsigned int l = k;
				const unsigned int r = N - upper_cursor;
				unsigned int p = 0;
				for(unsigned int j = k; j < N && lower[j].bound == H; ++j)
					if(lane(tri_boxes[lower[j].tri].max, a) == H)
						p++;
				search.offer(H, l, r, p);
			}
		}
		// Sweep of the upper bounds.
		{
			unsigned int lower_cursor = 0;
			for(unsigned int m = 0; m < N; ++m)
			{
				if(m + 1 < N && upper[m + 1].bound == upper[m].bound)
					continue;
				const float I = upper[m].bound;
				if(!(I >= box_min && I <= box_max))
					continue;
				while(lower_cursor < N && lower[lower_cursor].bound < I)
					lower_cursor++;
				const unsigned int l = lower_cursor;
				const unsigned int r = N - m - 1;
				unsigned int p = 0;
				for(int j = (int)m; j >= 0 && upper[j].bound == I; --j)
					if(lane(tri_boxes[upper[j].tri].min, a) == I)
						p++;
				search.offer(I, l, r, p);
			}
		}
	}

	if(search.empty_frac > 0.4f)
	{
		search.best_axis = search.empty_axis;
		search.best_split = search.empty_split;
		search.planar_left = !search.empty_side_low;
		search.best_left = search.empty_side_low ? 0 : N;
		search.best_right = search.empty_side_low ? N : 0;
		task.num_empty_cutoffs++;
	}

	if(search.best_axis < 0)
	{
		makeLeaf(node_index, layer, nodes, leaf_geom);
		task.num_cheaper_no_split++;
		return;
	}
	if(search.best_left == N && search.best_right == N)
	{
		makeLeaf(node_index, layer, nodes, leaf_geom);
		task.num_inseparable++;
		return;
	}

	// Split.
	const unsigned int a = (unsigned int)search.best_axis;
	const float s = search.best_split;
	AABBox left_box = node_box;
	AABBox right_box = node_box;
	left_box.max.e[a] = s;
	right_box.min.e[a] = s;

	const AABBox* boxes = tri_boxes.data();
	const bool planar_left = search.planar_left;
	auto keepLeft = [boxes, a, s, planar_left](uint32_t tri)
	{
		const float lo = boxes[tri].min.e[a];
		const float hi = boxes[tri].max.e[a];
		return lo < s || (lo == s && hi == s && planar_left);
	};
	auto keepRight = [boxes, a, s, planar_left](uint32_t tri)
	{
		const float lo = boxes[tri].min.e[a];
		const float hi = boxes[tri].max.e[a];
		return hi > s || (lo == s && hi == s && !planar_left);
	};

	if(N >= PARALLEL_MIN_TRIS && depth < PARALLEL_MAX_DEPTH && omp_in_parallel())
	{
		// Both children's lists at once, each subtree into arrays of its own, the left one as a task.
		OwnSubtree left, right;
		// Lists of exactly their size: many of them are alive at once.
		size_t n_left = 0, n_right = 0;
		for(const LowerBound& b : layer.lower[0])
		{
			n_left += keepLeft(b.tri) ? 1 : 0;
			n_right += keepRight(b.tri) ? 1 : 0;
		}
		// Each of this node's lists is released once both children have their copy: the live lists are
		// those of the nodes being built.
		for(int i = 0; i < 3; ++i)
		{
			filterInto(layer.lower[i], left.first.lower[i], keepLeft, n_left);
			filterInto(layer.lower[i], right.first.lower[i], keepRight, n_right);
			BuildList<LowerBound>().swap(layer.lower[i]);
			filterInto(layer.upper[i], left.first.upper[i], keepLeft, n_left);
			filterInto(layer.upper[i], right.first.upper[i], keepRight, n_right);
			BuildList<UpperBound>().swap(layer.upper[i]);
		}
		const size_t num_left = left.first.lower[0].size();
		const size_t num_right = right.first.lower[0].size();
		// A child built on one thread writes its arrays node by node: room for two nodes and two leaf entries
		// per triangle, where untouched room costs no memory, saves growing them step by step.
		for(OwnSubtree* child : {&left, &right})
		{
			const size_t count = child->first.lower[0].size();
			if(count < PARALLEL_MIN_TRIS || depth + 1 >= PARALLEL_MAX_DEPTH)
			{
				child->nodes.reserve(2 * count + 1);
				child->leaf_geom.reserve(2 * count);
			}
		}
		Subtree left_task(left.first, nullptr, depth + 1, depth + 2, left.nodes, left.leaf_geom);
		Subtree right_task(right.first, nullptr, depth + 1, depth + 2, right.nodes, right.leaf_geom);
#pragma omp task shared(left_task, left_box, left)
		{
			left_task.deeper = &threadLayers(max_depth);
			try
			{
				buildNode(left_task, 0, depth + 1, left_box);
			}
			catch(...)
			{
				left_task.error = std::current_exception();
			}
			left.first = LayerInfo();
		}
		if(num_right > 0)
		{
			right_task.deeper = &threadLayers(max_depth);
			try
			{
				buildNode(right_task, 0, depth + 1, right_box);
			}
			catch(...)
			{
				right_task.error = std::current_exception();
			}
		}
		right.first = LayerInfo();
#pragma omp taskwait
		for(Subtree* t : {&left_task, &right_task})
		{
			if(t->error)
				std::rethrow_exception(t->error);
			task.num_inseparable += t->num_inseparable;
			task.num_cheaper_no_split += t->num_cheaper_no_split;
			task.num_maxdepth += t->num_maxdepth;
			task.num_under_thresh += t->num_under_thresh;
			task.num_empty_cutoffs += t->num_empty_cutoffs;
		}
		nodes.reserve(nodes.size() + left.nodes.size() + (num_right > 0 ? right.nodes.size() : 0));
		leaf_geom.reserve(leaf_geom.size() + left.leaf_geom.size() + (num_right > 0 ? right.leaf_geom.size() : 0));
		appendSubtree(left.nodes, left.leaf_geom, nodes, leaf_geom);
		if(num_right > 0)
		{
			const uint32_t R = (uint32_t)nodes.size();
			appendSubtree(right.nodes, right.leaf_geom, nodes, leaf_geom);
			nodes[node_index] = KDTreeNode::makeInterior(s, a, R);
		}
		else
			nodes[node_index] = KDTreeNode::makeInterior(s, a, 0);
		if(num_left + num_right < N)
		{
			std::lock_guard<std::mutex> lock(print_mutex);
			print_output->print("UHOH, lost a tri.");
		}
		return;
	}

	LayerInfo& child = task.layer(depth + 1);
	const size_t room = std::max(search.best_left, search.best_right);
	for(int i = 0; i < 3; ++i)
	{
		filterInto(layer.lower[i], child.lower[i], keepLeft, room);
		filterInto(layer.upper[i], child.upper[i], keepLeft, room);
	}
	if(nodes.size() >= KDTree::MAX_NUM_NODES - 1)
		throw TreeExcep("kd-tree too large: more than 2^29 nodes.");
	nodes.push_back(KDTreeNode());
	const size_t num_left = child.lower[0].size();
	buildNode(task, node_index + 1, depth + 1, left_box);

	for(int i = 0; i < 3; ++i)
	{
		filterInto(layer.lower[i], child.lower[i], keepRight, room);
		filterInto(layer.upper[i], child.upper[i], keepRight, room);
	}
	const size_t num_right = child.lower[0].size();
	if(num_right > 0)
	{
		if(nodes.size() >= KDTree::MAX_NUM_NODES - 1)
			throw TreeExcep("kd-tree too large: more than 2^29 nodes.");
		const uint32_t R = (uint32_t)nodes.size();
		nodes.push_back(KDTreeNode());
		nodes[node_index] = KDTreeNode::makeInterior(s, a, R);
		buildNode(task, R, depth + 1, right_box);
	}
	else
		nodes[node_index] = KDTreeNode::makeInterior(s, a, 0);

	if(num_left + num_right < N)
	{
		std::lock_guard<std::mutex> lock(print_mutex);
		print_output->print("UHOH, lost a tri.");
	}
}

} // namespace qz
