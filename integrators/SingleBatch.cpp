/*
 * Sets a batch up so that the producers can write first, and returns its arrays to the tracer at
 * the end.
 */
#include "integrators/SingleBatch.h"

#include "utils/Exception.h"
#include "utils/StringUtils.h"

#include <new>

SingleBatch::SingleBatch(unsigned int capacity_, int num_producers, BatchedRayTracer* tracer_)
    : tracer(tracer_)
    , rays(nullptr)
    , results(nullptr)
    , traced(1)
    , capacity(capacity_)
{
	BatchedRayTracer::RayArrays arrays(nullptr, nullptr);
	try
	{
		arrays = tracer->allocRayBatch((int)capacity);
	}
	catch(const std::bad_alloc&)
	{
		arrays = BatchedRayTracer::RayArrays(nullptr, nullptr);
	}
	// A throwing constructor runs no destructor, so whichever array was obtained is given back
	// here.
	if(capacity > 0 && (!arrays.first || !arrays.second))
	{
		tracer->freeRayBatch(arrays);
		throw Tavrin::Exception("Failed to allocate a ray batch of " + toString(capacity) + " slots.");
	}
	rays = arrays.first;
	results = arrays.second;
	for(int i = 0; i < num_producers; ++i)
	{
		producer_queues.push_back(std::make_unique<ThreadSafeQueue<Message>>());
		// Lets each producer write its first rays before anything has been traced.
		producer_queues.back()->enqueue(Message{TRACED});
	}
}

SingleBatch::~SingleBatch()
{
	// The tracer must outlive the batch.
	tracer->freeRayBatch(BatchedRayTracer::RayArrays(rays, results));
}
