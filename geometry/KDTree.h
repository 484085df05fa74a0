#pragma once

#include "geometry/KDTreeNode.h"
#include "geometry/MollerTrumboreTri.h"
#include "geometry/Tree.h"
#include "geometry/TreeTraceStats.h"
#include "utils/Vec3.h"
#include "utils/Vector.h"

#include <iosfwd>
#include <vector>

class RayMesh;

namespace qz
{

class TreeStats;

// kd-tree over a mesh's triangles: 8-byte nodes in pre-order (left child next to its parent), node 0 the
// shared empty leaf and node 1 the root; leaves are runs of the leaf geometry (mesh triangle indices).
// Queries walk front to back with segment clipping and test triangles in double precision.
// Built by the SAH builder or loaded from the tree cache; both refuse input they cannot represent with
// TreeExcep, and a refused cache file leaves the tree as constructed.
class KDTree final : public Tree
{
public:
	explicit KDTree(RayMesh* mesh);
	virtual ~KDTree();

	KDTree(const KDTree&) = delete;
	KDTree& operator=(const KDTree&) = delete;

	void build(PrintOutput& print_output, bool verbose) override;
	bool diskCachable() override;
	void buildFromStream(std::istream& stream, PrintOutput& print_output, bool verbose) override;
	void saveTree(std::ostream& stream) override;
	uint32_t checksum() override;
	double traceRay(const Ray& ray, double max_t, ThreadContext& context, const ObjectInterface* object,
	                unsigned int ignore_tri, HitInfo& hit_out) const override;
	const AABBox& getAABBoxWS() const override { return root_aabb; }
	void getAllHits(const Ray& ray, ThreadContext& context, const ObjectInterface* object,
	                std::vector<DistanceHitInfo>& hits_out) const override;
	bool doesFiniteRayHit(const Ray& ray, float max_t, ThreadContext& context, const ObjectInterface* object,
	                      unsigned int ignore_tri) const override;
	void printStats() const override;
	void printTraceStats() const override;

	unsigned int numTris() const;
	const Vec3<float>& triVertPos(unsigned int tri, unsigned int i) const;
	unsigned int calcMaxDepth() const { return MAX_DEPTH; }
	void postBuild();
	void getTreeStats(TreeStats& stats, unsigned int node, unsigned int depth) const;
	void printTree(unsigned int node, unsigned int depth, std::ostream& stream);
	void debugPrintTree(unsigned int node, unsigned int depth);
	// Closest hit by testing every triangle; -1 when there is none below max_t.
	double traceRayAgainstAllTris(const Ray& ray, float max_t, HitInfo& hit_out) const;
	// Appends every triangle hit at t >= min_t, in index order.
	void getAllHitsAllTris(const Ray& ray, std::vector<DistanceHitInfo>& hits_out) const;

	// Bytes held by the filled tree (nodes, leaf geometry, intersect triangles).
	size_t memoryUsage() const;

	static const unsigned int MAX_DEPTH = 62;
	static const uint32_t MAX_NUM_NODES = 1u << 29;     // limit of the right-child field
	static const uint32_t MAX_NUM_LEAF_GEOM = 1u << 31; // limit of the leaf-start field

	AABBox root_aabb;
	// Trace counters: kept only in builds with TAVRIN_TREE_TRACE_STATS (TreeTraceStats.h), else always 0.
	mutable uint64_t num_traces;
	mutable uint64_t num_root_aabb_hits;
	mutable uint64_t total_num_nodes_touched;
	mutable uint64_t total_num_leafs_touched;
	mutable uint64_t total_num_tris_intersected;
	mutable uint64_t total_num_tris_considered;
	RayMesh* mesh;
	std::vector<KDTreeNode> nodes;
	MollerTrumboreTri* intersect_tris;
	uint32_t num_intersect_tris;
	qz::Vector<uint32_t, 8> leafgeom;
	uint32_t numnodesbuilt;
	uint32_t num_inseparable_tri_leafs;
	uint32_t num_cheaper_no_split_leafs;
	uint32_t num_maxdepth_leafs;
	uint32_t num_under_thresh_leafs;
	uint32_t num_empty_space_cutoffs;
	uint32_t cached_checksum;
	bool checksum_valid;
	float tree_specific_min_t;

	// Adds one query's counts to the trace counters (counting builds only).
	void addTraceCounts(const TraceCounts& counts) const;

private:
	// Allocates and fills intersect_tris from the mesh.
	void buildIntersectTris();
};

} // namespace qz
