#pragma once

#include "geometry/BVHNode.h"
#include "geometry/MollerTrumboreTri.h"
#include "geometry/Tree.h"
#include "utils/Vec3.h"
#include "utils/Vector.h"

#include <vector>

class RayMesh;

namespace qz
{

// Bounding volume hierarchy over a mesh's triangles: binary nodes holding both child boxes, leaves of
// groups of four triangle indices (the last index repeated to fill the last group) tested four at a time.
// Node 0 is the entry record: its left child is the whole hierarchy, its right child an empty leaf that no
// ray enters. Built anew for every scene build; never cached.
class BVH final : public Tree
{
public:
	explicit BVH(RayMesh* mesh);
	virtual ~BVH();

	void build(PrintOutput& print_output, bool verbose) override;
	bool diskCachable() override { return false; }
	void buildFromStream(std::istream&, PrintOutput&, bool) override {}
	void saveTree(std::ostream&) override {}
	uint32_t checksum() override { return 0; }
	double traceRay(const Ray& ray, double max_t, ThreadContext& context, const ObjectInterface* object,
	                unsigned int ignore_tri, HitInfo& hit_out) const override;
	const AABBox& getAABBoxWS() const override { return root_aabb; }
	std::string debugName() const override { return "BVH"; }
	void getAllHits(const Ray& ray, ThreadContext& context, const ObjectInterface* object,
	                std::vector<DistanceHitInfo>& hits_out) const override;
	bool doesFiniteRayHit(const Ray& ray, float max_t, ThreadContext& context, const ObjectInterface* object,
	                      unsigned int ignore_tri) const override;
	void printStats() const override {}
	void printTraceStats() const override {}

	unsigned int numTris() const;
	const Vec3<float>& triVertPos(unsigned int tri, unsigned int i) const;

	// Builds the subtree of list positions [left, right), bounded by box, as child parent_side of parent.
	void doBuild(const AABBox& box, std::vector<std::vector<uint32_t>>& lists,
	             std::vector<std::vector<uint32_t>>& scratch, const std::vector<Vec3<float>>& centroids, int left,
	             int right, int depth, uint32_t parent, uint32_t parent_side);
	// Writes list positions [left, right) as a leaf child of parent.
	void markLeafNode(uint32_t parent, uint32_t parent_side, int left, int right,
	                  const std::vector<std::vector<uint32_t>>& lists);

	// Bytes held by the built tree (nodes, leaf indices, intersect triangles).
	size_t memoryUsage() const;

	AABBox root_aabb;
	RayMesh* mesh;
	qz::Vector<BVHNode, 64> nodes;
	AABBox* tri_aabbs;
	std::vector<MollerTrumboreTri> intersect_tris;
	std::vector<uint32_t> leafgeom;
	qz::Vector<float, 4> tri_max_bounds;

	int num_maxdepth_leaves;
	int num_under_thresh_leaves;
	int num_cheaper_nosplit_leaves;
	int num_could_not_split_leaves;
	int num_leaves;
	int max_num_tris_per_leaf;
	int leaf_depth_sum;
	int max_leaf_depth;
	float tree_specific_min_t;
};

} // namespace qz
