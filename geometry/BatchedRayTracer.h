#pragma once

#include "geometry/BatchedRayTracerRay.h"
#include "geometry/BatchedRayTracerResult.h"

#include <utility>
#include <vector>

class ObjectInterface;
class PrintOutput;

// Traces whole arrays of ray slots at once. Lifecycle: init (over the world's objects, in object-index
// order), then any number of traceRays, then shutdown, then destruction; slot arrays are allocated and
// freed through the tracer between init and shutdown. traceRays returns when every slot has its result.
class BatchedRayTracer
{
public:
	using RayArrays = std::pair<BatchedRayTracerRay*, BatchedRayTracerResult*>;

	virtual ~BatchedRayTracer() {}

	virtual void init(const std::vector<ObjectInterface*>& objects, PrintOutput& print_output, int device) = 0;
	// Two arrays of n slots; n = 0 gives two null pointers.
	virtual RayArrays allocRayBatch(int n) = 0;
	// Frees what allocRayBatch returned; null members are skipped.
	virtual void freeRayBatch(RayArrays arrays) = 0;
	virtual void shutdown() = 0;
	virtual void traceRays(int n, const BatchedRayTracerRay* rays, BatchedRayTracerResult* results) = 0;
};
