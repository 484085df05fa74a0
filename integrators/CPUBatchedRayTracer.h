#pragma once

#include "geometry/BatchedRayTracer.h"
#include "utils/Condition.h"
#include "utils/Mutex.h"

#include <memory>
#include <vector>

class ThreadContext;

namespace qz
{
class ObjectTree;
}

// The batched ray tracer on the processor: its own object tree over the world's objects but the camera's lens
// object, which no ray hits. traceRays hands the slots out in chunks of CHUNK_SLOTS, helper i first from part
// i of an even split (where producer i's slots lie), then from the others'; each slot is traced with no
// ignore pair and a minimum distance of the smallest normal float (a ray leaving a surface starts off it; a hit
// at 0 does not count), as the query its fourth direction
// component chooses (BatchedRayTracerRay); a miss gives object 0, sub-element 0, distance -1, u = v = 0. The objects
// must outlive the tracer's use.
// Tracing threads: without helpers the calling thread traces every chunk. After attachHelpers(n), the chunks
// go to the threads that call help(0 .. n-1) (the render threads, each while it waits for a batch), so the
// tracing shares the render's cores instead of adding threads of its own, and the calling thread only waits.
// A trace is startTrace, then finishTrace until it no longer returns RUNNING; traceRays is both, waiting without limit.
// cutShort (the caller gives up) and stopHelping (the render is ending, helpers gone) end the trace in
// progress once the chunks taken are done, its other slots untraced; after stopHelping the calling thread
// traces again.
class CPUBatchedRayTracer final : public BatchedRayTracer
{
public:
	static constexpr int CHUNK_SLOTS = 1024;

	CPUBatchedRayTracer();
	// num_threads: the helpers that will be attached (the render's thread count).
	explicit CPUBatchedRayTracer(int num_threads);
	~CPUBatchedRayTracer() override;

	void init(const std::vector<ObjectInterface*>& objects, PrintOutput& print_output, int device) override;
	RayArrays allocRayBatch(int n) override;
	void freeRayBatch(RayArrays arrays) override;
	void shutdown() override;
	void traceRays(int n, const BatchedRayTracerRay* rays, BatchedRayTracerResult* results) override;

	// Called while no trace runs. n > 0.
	void attachHelpers(int n);
	// Helper i (in [0, n) of attachHelpers) traces chunks of the trace in progress until none is left, on
	// context (its own thread's) or, when null, on a context of the tracer's kept for that helper; returns at
	// once when no trace is in progress. Helpers run on distinct threads.
	void help(int helper, ThreadContext* context);
	void stopHelping();

	// One trace at a time, started and finished by the same thread. Without helpers startTrace traces the
	// slots before it returns.
	void startTrace(int n, const BatchedRayTracerRay* rays, BatchedRayTracerResult* results);
	enum class TraceState
	{
		RUNNING,
		DONE,     // every slot traced (also when no trace was started)
		CUT_SHORT // ended by cutShort or stopHelping: some slots untraced
	};
	// Waits up to timeout_s (without limit when negative) for the trace to end; RUNNING on time-out.
	TraceState finishTrace(double timeout_s);
	void cutShort();
	int getNumHelpers() const;

	// One slot's trace through tree, as traceRays does it; a dummy slot gets the miss untraced.
	static void traceRay(const qz::ObjectTree& tree, ThreadContext& context, const BatchedRayTracerRay& ray,
	                     BatchedRayTracerResult& result);

	// The tree that traceRays traces, between init and shutdown.
	const qz::ObjectTree& getTree() const { return *tree; }

private:
	// Takes the next chunk for the thread of part (its own part first, then the back of the fullest other
	// part); false when none is left or the trace is cut short. Under mutex.
	bool takeChunk(int part, int& begin_out, int& end_out);
	// Traces chunks of the current trace on context until none is left to take. Called and returns with
	// mutex held.
	void traceChunks(int part, ThreadContext& context);

	std::vector<std::unique_ptr<ThreadContext>> contexts; // one per helper, then the calling thread's
	std::unique_ptr<qz::ObjectTree> tree;

	// The trace in progress (n = 0: none), under mutex.
	mutable Mutex mutex;
	Condition trace_done;
	const BatchedRayTracerRay* job_rays;
	BatchedRayTracerResult* job_results;
	int job_n;
	int slots_left; // slots not yet taken
	// The slots not yet taken of each part: [part_begin[p], part_end[p]); one part per helper.
	std::vector<int> part_begin, part_end;
	int chunks_taken; // chunks taken and not yet done
	int num_helpers;  // 0: the calling thread traces
	bool cut_short;   // stopHelping came during the trace: take no more chunks
};
