/*
 * Keeps the batched tracer interface callable while tracing nothing: the constructor stores the
 * context reference and the destructor releases buffers.
 */
#include "geometry/OpenCLRayTracer.h"

#include "utils/SSE.h"

OpenCLRayTracer::OpenCLRayTracer(OpenCL& context_, unsigned int, int, float)
    : context(context_)
{
}

OpenCLRayTracer::~OpenCLRayTracer()
{
	// Each array is released by the counterpart of its own allocator.
	for(void* b : aligned_buffers)
		if(b)
			SSE::alignedFree(b);
	for(unsigned char* b : heap_buffers)
		delete[] b;
}

void OpenCLRayTracer::init(const std::vector<ObjectInterface*>&, PrintOutput&, int) {}

std::pair<BatchedRayTracerRay*, BatchedRayTracerResult*> OpenCLRayTracer::allocRayBatch(int)
{
	return {nullptr, nullptr};
}

void OpenCLRayTracer::freeRayBatch(std::pair<BatchedRayTracerRay*, BatchedRayTracerResult*>) {}

// The results are left unwritten.
void OpenCLRayTracer::traceRays(int, const BatchedRayTracerRay*, BatchedRayTracerResult*) {}

void OpenCLRayTracer::shutdown() {}
