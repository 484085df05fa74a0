#include "integrators/CPUBatchedRayTracer.h"

#include "geometry/ObjectInterface.h"
#include "geometry/ObjectTree.h"
#include "geometry/Ray.h"
#include "geometry/ThreadContext.h"
#include "utils/ConPrint.h"
#include "utils/PrintOutput.h"
#include "utils/SSE.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <omp.h>

CPUBatchedRayTracer::CPUBatchedRayTracer()
    : CPUBatchedRayTracer(omp_get_max_threads())
{
}

CPUBatchedRayTracer::CPUBatchedRayTracer(int num_threads)
{
	const int n = std::max(1, std::min(num_threads, omp_get_max_threads()));
	conPrint("Batched ray tracing threads: " + intToString(n));
	for(int i = 0; i < n; ++i)
		contexts.push_back(std::make_unique<ThreadContext>());
}

CPUBatchedRayTracer::~CPUBatchedRayTracer()
{
	conPrint("CPUBatchedRayTracer::~CPUBatchedRayTracer()");
}

void CPUBatchedRayTracer::init(const std::vector<ObjectInterface*>& objects, PrintOutput& print_output, int)
{
	print_output.print("Initialising CPUBatchedRayTracer...");
	tree = std::make_unique<qz::ObjectTree>();
	for(const ObjectInterface* o : objects)
		tree->insertObject(o);
	tree->build(print_output);
}

BatchedRayTracer::RayArrays CPUBatchedRayTracer::allocRayBatch(int n)
{
	if(n <= 0)
		return RayArrays(nullptr, nullptr);
	BatchedRayTracerRay* rays = (BatchedRayTracerRay*)SSE::alignedMalloc(sizeof(BatchedRayTracerRay) * n, 64);
	BatchedRayTracerResult* results = nullptr;
	try
	{
		results = (BatchedRayTracerResult*)SSE::alignedMalloc(sizeof(BatchedRayTracerResult) * n, 64);
	}
	catch(...)
	{
		SSE::alignedFree(rays);
		throw;
	}
	return RayArrays(rays, results);
}

void CPUBatchedRayTracer::freeRayBatch(RayArrays arrays)
{
	SSE::alignedFree(arrays.first);
	SSE::alignedFree(arrays.second);
}

void CPUBatchedRayTracer::shutdown()
{
	tree.reset();
}

void CPUBatchedRayTracer::chunkRange(int n, int num_threads, int t, int& begin_out, int& end_out)
{
	const int c = (n + num_threads - 1) / num_threads;
	begin_out = std::min(n, t * c);
	end_out = std::min(n, (t + 1) * c);
}

void CPUBatchedRayTracer::traceRay(const qz::ObjectTree& object_tree, ThreadContext& context,
                                   const BatchedRayTracerRay& r, BatchedRayTracerResult& out)
{
	Ray ray;
	ray.start_pos = Vec4f(r.origin[0], r.origin[1], r.origin[2], 1.0f);
	ray.unit_dir = Vec4f(r.dir[0], r.dir[1], r.dir[2], r.dir[3]);
	for(unsigned int k = 0; k < 4; ++k)
		ray.recip_unit_dir[k] = std::min(1.0f / ray.unit_dir[k], 1e26f);
	ray.min_t = 2e-5f * std::sqrt(dot(ray.start_pos, ray.start_pos));

	const ObjectInterface* hit_object = nullptr;
	HitInfo hit;
	hit.sub_elem_index = 0;
	hit.sub_elem_coords = Vec2<float>(0, 0);
	const float d = object_tree.traceRay(ray, context, (double)r.time, nullptr, 0xFFFFFFFFu, hit_object, hit);
	if(hit_object)
	{
		out.object_index = hit_object->getObjectIndex();
		out.sub_elem_index = hit.sub_elem_index;
		out.distance = d;
		out.u = hit.sub_elem_coords.x;
		out.v = hit.sub_elem_coords.y;
	}
	else
	{
		out.object_index = 0;
		out.sub_elem_index = 0;
		out.distance = -1.0f;
		out.u = 0;
		out.v = 0;
	}
}

void CPUBatchedRayTracer::traceRays(int n, const BatchedRayTracerRay* rays, BatchedRayTracerResult* results)
{
	const qz::ObjectTree& object_tree = *tree;
#pragma omp parallel num_threads((int)contexts.size())
	{
		const int t = omp_get_thread_num();
		ThreadContext& context = *contexts[t];
		int begin, end;
		chunkRange(n, omp_get_num_threads(), t, begin, end);
		for(int i = begin; i < end; ++i)
			traceRay(object_tree, context, rays[i], results[i]);
	}
}
