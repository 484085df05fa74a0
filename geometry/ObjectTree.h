#pragma once

#include "geometry/AABBox.h"
#include "geometry/HitInfo.h"
#include "geometry/ObjectInterface.h"
#include "geometry/Ray.h"
#include "geometry/Tree.h"

#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

class PrintOutput;
class ThreadContext;

namespace qz
{

// Interior: first = split position, second = 1 | axis << 1 | right child << 3 (the left child is the next
// node). Leaf: first = object count, second = position of its first object in the leaf objects << 3.
struct ObjectTreeNode
{
	union
	{
		float split;
		uint32_t num_objects;
	};
	uint32_t second;

	bool isInterior() const { return (second & 1) != 0; }
	unsigned axis() const { return (second >> 1) & 3; }
	uint32_t rightChild() const { return second >> 3; }
	uint32_t leafStart() const { return second >> 3; }
};

struct ObjectTreeStats
{
	int total_num_nodes = 0;
	int num_interior_nodes = 0;
	int num_leaf_nodes = 0;
	int num_objects = 0;
	int total_num_leaf_objects = 0;
	double average_leaf_depth = 0;
	double average_objects_per_leaf = 0;
	int max_objects_per_leaf = 0;
	int max_leaf_depth = 0;
	int max_depth = 0;
	int total_node_mem = 0;
	int leaf_object_mem = 0;
	int object_list_mem = 0;
	int num_no_split_leaves = 0;
	int num_max_depth_leaves = 0;
	int num_under_threshold_leaves = 0;
};

// Scene-level kd-tree over objects' world boxes, split by an exact surface-area cost over all box bounds.
// Objects are not owned; one object may sit in several leaves, and the caller's per-thread mailbox makes a
// query test each object at most once. Built once (insertObject, then build) on the scene-build thread,
// then queried read-only from any number of threads, each with its own ThreadContext. An environment
// sphere object goes to the children whose box reaches its surface. An empty tree misses every ray.
// An object that offers a world-space tree (ObjectInterface::getWorldSpaceTree) is queried through that tree.

class ObjectTree
{
public:
	struct SortedBoundInfo
	{
		float lower;
		float upper;
	};
	struct SortedBoundInfoLowerPred
	{
		bool operator()(const SortedBoundInfo& a, const SortedBoundInfo& b) const { return a.lower < b.lower; }
	};
	struct SortedBoundInfoUpperPred
	{
		bool operator()(const SortedBoundInfo& a, const SortedBoundInfo& b) const { return a.upper < b.upper; }
	};

	ObjectTree();
	~ObjectTree();

	void insertObject(const ObjectInterface* object);
	void build(PrintOutput& out);

	// Closest hit: distance, object and the object's hit record; -1 and null on a miss. The object equal to
	// ignore_object is asked with ignore_tri, every other with 0xFFFFFFFF.
	float traceRay(const Ray& ray, ThreadContext& context, double time, const ObjectInterface* ignore_object,
	               unsigned int ignore_tri, const ObjectInterface*& hit_object_out, HitInfo& hit_out) const
	{
		return traceRay(ray, std::numeric_limits<float>::max(), context, time, ignore_object, ignore_tri,
		                hit_object_out, hit_out);
	}
	// Closest hit nearer than max_t (> 0), as traceRay; a ray whose closest hit lies at or beyond max_t misses.
	float traceRay(const Ray& ray, float max_t, ThreadContext& context, double time,
	               const ObjectInterface* ignore_object, unsigned int ignore_tri,
	               const ObjectInterface*& hit_object_out, HitInfo& hit_out) const
	{
		hit_object_out = nullptr;
		hit_out = HitInfo(0, Vec2<float>(0, 0));
		if(!nodes[0].isInterior())
			return traceRootLeaf(ray, max_t, context, time, ignore_object, ignore_tri, hit_object_out, hit_out);
		return walkTraceRay(ray, max_t, context, time, ignore_object, ignore_tri, hit_object_out, hit_out);
	}
	bool doesFiniteRayHit(const Ray& ray, float max_t, ThreadContext& context, double time,
	                      const ObjectInterface* ignore_object, unsigned int ignore_tri) const
	{
		if(!nodes[0].isInterior())
			return rootLeafDoesFiniteRayHit(ray, max_t, context, time, ignore_object, ignore_tri);
		return walkDoesFiniteRayHit(ray, max_t, context, time, ignore_object, ignore_tri);
	}

	// References without the tree.
	float traceRayAgainstAllObjects(const Ray& ray, ThreadContext& context, double time,
	                                const ObjectInterface*& hit_object_out, HitInfo& hit_out) const;
	bool allObjectsDoesFiniteRayHitAnything(const Ray& ray, float max_t, ThreadContext& context, double time) const;

	void getTreeStats(ObjectTreeStats& stats, int node = 0, int depth = 0) const;
	void printTree(int node, int depth, std::ostream& out) const;

	// True when some corner of the box lies on or outside the sphere of the object's bounding radius about
	// the world origin.
	static bool doesEnvSphereObjectIntersectAABB(const ObjectInterface* object, const AABBox& box);
	static bool intersectableIntersectsAABB(const ObjectInterface* object, const AABBox& box, int, bool);

	const std::vector<ObjectTreeNode>& getNodes() const { return nodes; }
	const std::vector<const ObjectInterface*>& getLeafObjects() const { return leaf_objects; }
	const AABBox& getRootAABB() const { return root_aabb; }
	int getMaxDepth() const { return max_depth; }

private:
	void doBuild(int node, const std::vector<const ObjectInterface*>& objects, int depth, int max_depth,
	             const AABBox& box, std::vector<SortedBoundInfo>& lower, std::vector<SortedBoundInfo>& upper);
	void makeLeaf(int node, const std::vector<const ObjectInterface*>& objects);
	// [near, far] of the ray inside the root box; false when it misses. A zero direction component keeps
	// the axis unclipped when the start lies in the closed slab.
	bool clipToRoot(const Ray& ray, float& near_out, float& far_out) const;
	struct LeafTree;
	// Asks one leaf entry (the object or its world-space tree) for a hit closer than best; a closer hit
	// replaces best and the outputs. An object answering itself is not asked when the ray misses its world box.
	static void traceObject(const ObjectInterface* ob, const LeafTree& direct, const Ray& ray, ThreadContext& context,
	                        double time, const ObjectInterface* ignore_object, unsigned int ignore_tri, float& best,
	                        const ObjectInterface*& hit_object_out, HitInfo& hit_out)
	{
		if(!direct.tree && !rayReachesBox(direct.box, ray, best, true))
			return;
		HitInfo local_hit;
		const unsigned int tri = ob == ignore_object ? ignore_tri : 0xFFFFFFFFu;
		const float t = direct.tree ? (float)direct.tree->traceRay(ray, (double)best, context, direct.null_test_object,
		                                                           tri, local_hit)
		                            : ob->traceRay(ray, best, time, context, tri, local_hit);
		if(t >= 0 && t < best)
		{
			best = t;
			hit_object_out = ob;
			hit_out = local_hit;
		}
	}
	static bool objectDoesFiniteRayHit(const ObjectInterface* ob, const LeafTree& direct, const Ray& ray, float max_t,
	                                   ThreadContext& context, double time, const ObjectInterface* ignore_object,
	                                   unsigned int ignore_tri)
	{
		const unsigned int tri = ob == ignore_object ? ignore_tri : 0xFFFFFFFFu;
		if(direct.tree)
			return direct.tree->doesFiniteRayHit(ray, max_t, context, direct.null_test_object, tri);
		return rayReachesBox(direct.box, ray, max_t, true) && ob->doesFiniteRayHit(ray, max_t, time, context, tri);
	}
	// The queries of a tree whose root is a leaf (inline): each object sits there once and clips the ray to
	// its own box, so the walk needs no root clip, stack or mailbox.
	float traceRootLeaf(const Ray& ray, float max_t, ThreadContext& context, double time,
	                    const ObjectInterface* ignore_object, unsigned int ignore_tri,
	                    const ObjectInterface*& hit_object_out, HitInfo& hit_out) const
	{
		float best = max_t;
		const uint32_t num = nodes[0].num_objects;
		for(uint32_t i = 0; i < num; ++i)
			traceObject(leaf_objects[i], leaf_trees[i], ray, context, time, ignore_object, ignore_tri, best,
			            hit_object_out, hit_out);
		return hit_object_out ? best : -1;
	}
	bool rootLeafDoesFiniteRayHit(const Ray& ray, float max_t, ThreadContext& context, double time,
	                              const ObjectInterface* ignore_object, unsigned int ignore_tri) const
	{
		const uint32_t num = nodes[0].num_objects;
		for(uint32_t i = 0; i < num; ++i)
			if(objectDoesFiniteRayHit(leaf_objects[i], leaf_trees[i], ray, max_t, context, time, ignore_object,
			                          ignore_tri))
				return true;
		return false;
	}
	// The queries of a tree with interior nodes (traceRay has cleared the outputs).
	float walkTraceRay(const Ray& ray, float max_t, ThreadContext& context, double time,
	                   const ObjectInterface* ignore_object, unsigned int ignore_tri,
	                   const ObjectInterface*& hit_object_out, HitInfo& hit_out) const;
	bool walkDoesFiniteRayHit(const Ray& ray, float max_t, ThreadContext& context, double time,
	                          const ObjectInterface* ignore_object, unsigned int ignore_tri) const;

	AABBox root_aabb;
	std::vector<const ObjectInterface*> objects;
	std::vector<const ObjectInterface*> leaf_objects;
	std::vector<int32_t> leaf_object_indices; // the object indices of leaf_objects, read by the walks
	// Per entry of leaf_objects: the object's world-space tree, which the walks query in its place, and the
	// object for its null tests; without a tree, the world box that the walks test before asking the object.
	struct LeafTree
	{
		AABBox box;
		const Tree* tree;
		const ObjectInterface* null_test_object;
	};
	std::vector<LeafTree> leaf_trees;
	int max_depth;
	std::vector<ObjectTreeNode> nodes;
	int num_no_split_leaves;
	int num_max_depth_leaves;
	int num_under_threshold_leaves;
	int largest_object_index;
};

} // namespace qz
