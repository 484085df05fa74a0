#pragma once

#include "geometry/BatchedRayTracer.h"

#include <memory>
#include <vector>

class ThreadContext;

namespace qz
{
class ObjectTree;
}

// The batched ray tracer on the processor: its own object tree over the world's objects, and one
// ThreadContext per thread of its OpenMP team: the render's thread count (never more than the OpenMP
// maximum thread count), or the OpenMP maximum when constructed without one. traceRays splits the slots statically over
// the OpenMP threads and traces each slot with no ignore pair, a minimum distance of 2e-5 |(x, y, z, 1)|; a miss gives
// object 0, sub-element 0, distance -1, u = v = 0. The objects must outlive the tracer's use.
class CPUBatchedRayTracer final : public BatchedRayTracer
{
public:
	CPUBatchedRayTracer();
	explicit CPUBatchedRayTracer(int num_threads);
	~CPUBatchedRayTracer() override;

	void init(const std::vector<ObjectInterface*>& objects, PrintOutput& print_output, int device) override;
	RayArrays allocRayBatch(int n) override;
	void freeRayBatch(RayArrays arrays) override;
	void shutdown() override;
	void traceRays(int n, const BatchedRayTracerRay* rays, BatchedRayTracerResult* results) override;

	// One slot's trace through tree, as traceRays does it.
	static void traceRay(const qz::ObjectTree& tree, ThreadContext& context, const BatchedRayTracerRay& ray,
	                     BatchedRayTracerResult& result);

	// Thread t of num_threads traces [begin, end): chunks of ceil(n / num_threads) slots in order, the
	// last ones short or empty.
	static void chunkRange(int n, int num_threads, int t, int& begin_out, int& end_out);

	int getNumContexts() const { return (int)contexts.size(); }
	// The tree that traceRays traces, between init and shutdown.
	const qz::ObjectTree& getTree() const { return *tree; }

private:
	std::vector<std::unique_ptr<ThreadContext>> contexts;
	std::unique_ptr<qz::ObjectTree> tree;
};
