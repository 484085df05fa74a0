#include "integrators/CPUBatchedRayTracer.h"

#include "geometry/ObjectInterface.h"
#include "geometry/ObjectTree.h"
#include "geometry/Ray.h"
#include "geometry/ThreadContext.h"
#include "scene/Object.h"
#include "utils/ConPrint.h"
#include "utils/Lock.h"
#include "utils/PrintOutput.h"
#include "utils/SSE.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

CPUBatchedRayTracer::CPUBatchedRayTracer()
    : CPUBatchedRayTracer(1)
{
}

CPUBatchedRayTracer::CPUBatchedRayTracer(int num_threads)
    : job_rays(nullptr)
    , job_results(nullptr)
    , job_n(0)
    , slots_left(0)
    , chunks_taken(0)
    , num_helpers(0)
    , cut_short(false)
{
	const int n = std::max(1, num_threads);
	conPrint("Batched ray tracing threads: " + intToString(n));
	for(int i = 0; i <= n; ++i)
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
	{
		// The camera's lens object is never hit: left out, as the world's own tree leaves it, so that it does
		// not shape the tree.
		const Object* ob = dynamic_cast<const Object*>(o);
		if(!(ob && ob->isCameraObject()))
			tree->insertObject(o);
	}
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

namespace
{
void writeMiss(BatchedRayTracerResult& out)
{
	out.object_index = 0;
	out.sub_elem_index = 0;
	out.distance = -1.0f;
	out.u = 0;
	out.v = 0;
}
} // namespace

void CPUBatchedRayTracer::traceRay(const qz::ObjectTree& object_tree, ThreadContext& context,
                                   const BatchedRayTracerRay& r, BatchedRayTracerResult& out)
{
	// A dummy slot's result is never read: it gets the miss without a trace.
	if(r.isDummy())
	{
		writeMiss(out);
		return;
	}

	// The origin with w = 1 in place of the time, the direction with w = 0 in place of the limit; 1/d lane by
	// lane, capped at 1e26 as std::min(1/d, 1e26) does (minps gives its second operand for a NaN).
	Ray ray;
	ray.start_pos = Vec4f(_mm_blend_ps(_mm_loadu_ps(r.origin), _mm_set1_ps(1.0f), 0x8));
	ray.unit_dir = Vec4f(_mm_blend_ps(_mm_loadu_ps(r.dir), _mm_setzero_ps(), 0x8));
	ray.recip_unit_dir = Vec4f(_mm_min_ps(_mm_set1_ps(1e26f), _mm_div_ps(_mm_set1_ps(1.0f), ray.unit_dir.v)));
	// Rays leaving a surface start off it (World::surfaceOffset): every hit beyond the start counts, as
	// World::makeRay's.
	ray.min_t = std::numeric_limits<float>::min();

	// An occlusion query: its hit is the miss at distance 0.
	if(r.dir[3] < 0)
	{
		writeMiss(out);
		if(object_tree.doesFiniteRayHit(ray, -r.dir[3], context, (double)r.time, nullptr, 0xFFFFFFFFu))
			out.distance = 0;
		return;
	}

	const ObjectInterface* hit_object = nullptr;
	HitInfo hit;
	const float max_t = r.dir[3] > 0 ? r.dir[3] : std::numeric_limits<float>::max();
	const float d = object_tree.traceRay(ray, max_t, context, (double)r.time, nullptr, 0xFFFFFFFFu, hit_object, hit);
	if(hit_object)
	{
		out.object_index = hit_object->getObjectIndex();
		out.sub_elem_index = hit.sub_elem_index;
		out.distance = d;
		out.u = hit.sub_elem_coords.x;
		out.v = hit.sub_elem_coords.y;
	}
	else
		writeMiss(out);
}

void CPUBatchedRayTracer::attachHelpers(int n)
{
	assert(n > 0);
	Lock lock(mutex);
	assert(job_n == 0);
	// The calling thread's context stays last.
	while((int)contexts.size() < n + 1)
		contexts.insert(contexts.end() - 1, std::make_unique<ThreadContext>());
	num_helpers = n;
}

int CPUBatchedRayTracer::getNumHelpers() const
{
	Lock lock(mutex);
	return num_helpers;
}

void CPUBatchedRayTracer::stopHelping()
{
	Lock lock(mutex);
	num_helpers = 0;
	cut_short = job_n > 0;
	trace_done.notify();
}

void CPUBatchedRayTracer::cutShort()
{
	Lock lock(mutex);
	cut_short = job_n > 0;
	trace_done.notify();
}

bool CPUBatchedRayTracer::takeChunk(int part, int& begin_out, int& end_out)
{
	if(cut_short || slots_left == 0)
		return false;
	const int num_parts = (int)part_begin.size();
	if(part >= 0 && part < num_parts && part_begin[part] < part_end[part])
	{
		// From the front of its own part: the slots its thread wrote.
		begin_out = part_begin[part];
		end_out = std::min(part_end[part], begin_out + CHUNK_SLOTS);
		part_begin[part] = end_out;
	}
	else
	{
		// From the back of the part with the most slots left, away from its owner.
		int p = 0;
		for(int q = 1; q < num_parts; ++q)
			if(part_end[q] - part_begin[q] > part_end[p] - part_begin[p])
				p = q;
		end_out = part_end[p];
		begin_out = std::max(part_begin[p], end_out - CHUNK_SLOTS);
		part_end[p] = begin_out;
	}
	slots_left -= end_out - begin_out;
	return true;
}

void CPUBatchedRayTracer::traceChunks(int part, ThreadContext& context)
{
	const qz::ObjectTree& object_tree = *tree;
	int begin, end;
	while(takeChunk(part, begin, end))
	{
		++chunks_taken;
		const BatchedRayTracerRay* rays = job_rays;
		BatchedRayTracerResult* results = job_results;
		{
			// Done with the chunk (also when an exception passes): the mutex again, and the waiting caller woken
			// by the last chunk.
			struct ChunkDone
			{
				CPUBatchedRayTracer& t;
				~ChunkDone()
				{
					t.mutex.acquire();
					if(--t.chunks_taken == 0 && (t.slots_left == 0 || t.cut_short))
						t.trace_done.notify();
				}
			} done{*this};
			mutex.release();
			for(int i = begin; i < end; ++i)
				traceRay(object_tree, context, rays[i], results[i]);
		}
	}
}

void CPUBatchedRayTracer::help(int helper, ThreadContext* context)
{
	assert(helper >= 0 && helper < (int)contexts.size() - 1);
	Lock lock(mutex);
	traceChunks(helper, context ? *context : *contexts[helper]);
}

void CPUBatchedRayTracer::startTrace(int n, const BatchedRayTracerRay* rays, BatchedRayTracerResult* results)
{
	Lock lock(mutex);
	assert(job_n == 0 && chunks_taken == 0);
	job_rays = rays;
	job_results = results;
	job_n = n;
	slots_left = n;
	cut_short = false;
	// One part per helper, as the producers' slot ranges lie (or one for the calling thread).
	const int num_parts = std::max(1, num_helpers);
	const int c = (n + num_parts - 1) / num_parts;
	part_begin.resize(num_parts);
	part_end.resize(num_parts);
	for(int p = 0; p < num_parts; ++p)
	{
		part_begin[p] = std::min(n, p * c);
		part_end[p] = std::min(n, (p + 1) * c);
	}
	if(num_helpers == 0)
		traceChunks(0, *contexts.back());
}

CPUBatchedRayTracer::TraceState CPUBatchedRayTracer::finishTrace(double timeout_s)
{
	Lock lock(mutex);
	bool waited = false;
	while(!(chunks_taken == 0 && (slots_left == 0 || cut_short)))
	{
		if(num_helpers == 0 && slots_left > 0 && !cut_short)
		{
			traceChunks(0, *contexts.back());
			continue;
		}
		if(waited && timeout_s >= 0)
			return TraceState::RUNNING;
		trace_done.wait(mutex, timeout_s < 0, timeout_s);
		waited = true;
	}
	const TraceState state = slots_left == 0 ? TraceState::DONE : TraceState::CUT_SHORT;
	job_n = 0;
	slots_left = 0;
	job_rays = nullptr;
	job_results = nullptr;
	cut_short = false;
	return state;
}

void CPUBatchedRayTracer::traceRays(int n, const BatchedRayTracerRay* rays, BatchedRayTracerResult* results)
{
	startTrace(n, rays, results);
	finishTrace(-1);
}
