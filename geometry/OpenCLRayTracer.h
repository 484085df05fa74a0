#pragma once

#include "geometry/BatchedRayTracer.h"

#include <utility>
#include <vector>

class ObjectInterface;
class OpenCL;
class PrintOutput;

// The GPU batched ray tracer of a build without GPU support: every operation does nothing, a ray batch is
// a pair of null pointers. Holds its context; frees whatever buffers it holds when destroyed.
class OpenCLRayTracer final : public BatchedRayTracer
{
public:
	OpenCLRayTracer(OpenCL& context, unsigned int max_batch_size, int num_threads, float min_t);
	~OpenCLRayTracer() override;

	OpenCLRayTracer(const OpenCLRayTracer&) = delete;
	OpenCLRayTracer& operator=(const OpenCLRayTracer&) = delete;

	void init(const std::vector<ObjectInterface*>& objects, PrintOutput& print_output, int verbosity) override;
	std::pair<BatchedRayTracerRay*, BatchedRayTracerResult*> allocRayBatch(int num_rays) override;
	void freeRayBatch(std::pair<BatchedRayTracerRay*, BatchedRayTracerResult*> batch) override;
	void traceRays(int num_rays, const BatchedRayTracerRay* rays, BatchedRayTracerResult* results) override;
	void shutdown() override;

	OpenCL& getContext() const { return context; }

private:
	void* aligned_buffers[3] = {nullptr, nullptr, nullptr}; // SSE::alignedMalloc storage
	unsigned char* heap_buffers[2] = {nullptr, nullptr};    // new[] storage
	OpenCL& context;
};
