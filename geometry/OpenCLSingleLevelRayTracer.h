#pragma once

#include <vector>

class ObjectInterface;
class PrintOutput;
struct BatchedRayTracerRay;
struct BatchedRayTracerResult;

// The single-level GPU tracer of a build without GPU support: every operation does nothing and no BVH is
// built (buildBVH returns null).
class OpenCLSingleLevelRayTracer final
{
public:
	void init(const std::vector<ObjectInterface*>& /*objects*/, PrintOutput& /*print_output*/) {}
	void shutdown() {}
	void traceRays(int /*num_rays*/, const BatchedRayTracerRay* /*rays*/, BatchedRayTracerResult* /*results*/) {}
	void* buildBVH(const std::vector<ObjectInterface*>& /*objects*/, PrintOutput& /*print_output*/) { return nullptr; }
};
