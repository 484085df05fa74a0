#pragma once

#include "geometry/AABBox.h"
#include "geometry/DistanceHitInfo.h"
#include "geometry/HitInfo.h"
#include "geometry/Ray.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

class ObjectInterface;
class PrintOutput;
class ThreadContext;

namespace qz
{

// A triangle acceleration structure over one RayMesh (not owned). Filled exactly once, by build or, when
// diskCachable, by buildFromStream from what saveTree of an identical tree wrote; read-only afterwards, so
// any number of threads may query it, each with its own ThreadContext.
// Queries take the ray in mesh space; distances t are along its unit direction, in mesh units:
//  traceRay: closest hit with min_t <= t < max_t, hit_out = (triangle, barycentric u, v); -1 when none.
//  doesFiniteRayHit: whether a triangle other than ignore_tri is hit with min_t <= t < max_t.
//  getAllHits: every hit triangle with t >= min_t, each once, in traversal order.
//  getAABBoxWS: the box of the mesh's triangle vertices, in mesh space. checksum: CRC-32 of the vertex
//  positions, naming the cache file.
// When object is not null a candidate counts only when object->isNonNullAtHit confirms it.
// Build and load failures throw TreeExcep. Trees hold SSE values: place them in 16-byte aligned storage.
class Tree
{
public:
	virtual ~Tree() {}

	virtual void build(PrintOutput& print_output, bool verbose) = 0;
	virtual bool diskCachable() = 0;
	virtual void buildFromStream(std::istream& stream, PrintOutput& print_output, bool verbose) = 0;
	virtual void saveTree(std::ostream& stream) = 0;
	virtual uint32_t checksum() = 0;
	virtual double traceRay(const Ray& ray, double max_t, ThreadContext& context, const ObjectInterface* object,
	                        unsigned int ignore_tri, HitInfo& hit_out) const = 0;
	virtual const AABBox& getAABBoxWS() const = 0;
	virtual std::string debugName() const { return "kd-tree"; }
	virtual void getAllHits(const Ray& ray, ThreadContext& context, const ObjectInterface* object,
	                        std::vector<DistanceHitInfo>& hits_out) const = 0;
	virtual bool doesFiniteRayHit(const Ray& ray, float max_t, ThreadContext& context, const ObjectInterface* object,
	                              unsigned int ignore_tri) const = 0;
	virtual void printStats() const = 0;
	virtual void printTraceStats() const = 0;
};

} // namespace qz
