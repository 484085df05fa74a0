#pragma once

#include "geometry/BatchedRayTracer.h"
#include "utils/ThreadSafeQueue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// One batch of ray slots shared by the producers (render threads) and the tracer thread, with the queues
// that pass the right to the slots between them. A producer owns its slots from dequeuing TRACED on its
// queue until it enqueues WRITTEN on the tracer queue; the tracer owns all slots from collecting one
// WRITTEN per producer until it has sent TRACED to each. Each producer queue starts with one TRACED.
// The slot arrays come from the tracer and go back to it on destruction. Throws Tavrin::Exception when
// the slot arrays cannot be allocated.
class SingleBatch final
{
public:
	struct Message
	{
		int32_t code;
	};
	enum
	{
		TRACED = 0,  // tracer -> producer: results ready, slots free to write
		WRITTEN = 1, // producer -> tracer: the producer's slots hold its rays
		ABORT = 2,   // tracer -> every producer: the tracer thread is ending
		HELP = 3     // tracer -> every producer: a trace has begun that waits for helpers (before its TRACED)
	};

	SingleBatch(unsigned int capacity, int num_producers, BatchedRayTracer* tracer);
	~SingleBatch();

	SingleBatch(const SingleBatch&) = delete;
	SingleBatch& operator=(const SingleBatch&) = delete;

	BatchedRayTracer* tracer; // not owned
	BatchedRayTracerRay* rays;
	BatchedRayTracerResult* results;
	// 1 while the batch holds no rays written since it was last traced. Producers store 0 before
	// enqueuing WRITTEN; the queues order every access.
	std::atomic<int32_t> traced;
	ThreadSafeQueue<Message> tracer_queue;
	std::vector<std::unique_ptr<ThreadSafeQueue<Message>>> producer_queues; // indexed by producer
	unsigned int capacity;
};
