#include "integrators/RayBatch.h"

#include "integrators/CPUBatchedRayTracer.h"
#include "utils/ThreadMessage.h"

#include <algorithm>

RayBatch::RayBatch(int num_producers_, BatchedRayTracer* tracer, unsigned int capacity_)
    : capacity(capacity_)
    , num_producers(num_producers_)
    , ended(false)
{
	for(int i = 0; i < 2; ++i)
		batches.push_back(std::make_unique<SingleBatch>(capacity, num_producers, tracer));
	helped_tracer = num_producers > 0 ? dynamic_cast<CPUBatchedRayTracer*>(tracer) : nullptr;
	if(helped_tracer)
		helped_tracer->attachHelpers(num_producers);
}

RayBatch::~RayBatch() {}

bool RayBatch::waitForTurn(unsigned int i, int producer, ThreadSafeQueue<ThreadMessage*>* commands,
                           ThreadContext* context)
{
	ThreadSafeQueue<SingleBatch::Message>& queue = *batches[i]->producer_queues[producer];
	while(true)
	{
		if(hasEnded())
		{
			// Nothing will be traced again: take out what is queued, and pause briefly so that a caller in
			// a loop does not spin.
			SingleBatch::Message m;
			queue.dequeueWithTimeout(PRODUCER_WAIT_S, m);
			return false;
		}
		SingleBatch::Message m{SingleBatch::TRACED};
		if(queue.dequeueWithTimeout(PRODUCER_WAIT_S, m))
		{
			if(m.code != SingleBatch::HELP)
				return m.code != SingleBatch::ABORT;
			if(helped_tracer)
				helped_tracer->help(producer, context);
			continue;
		}
		if(commands && !commands->empty())
			return false;
	}
}

void RayBatch::abortProducers()
{
	setEnded();
	for(const std::unique_ptr<SingleBatch>& b : batches)
		for(const std::unique_ptr<ThreadSafeQueue<SingleBatch::Message>>& q : b->producer_queues)
			q->enqueue(SingleBatch::Message{SingleBatch::ABORT});
}

void RayBatch::callHelpers(unsigned int i)
{
	for(const std::unique_ptr<ThreadSafeQueue<SingleBatch::Message>>& q : batches[i]->producer_queues)
		q->enqueue(SingleBatch::Message{SingleBatch::HELP});
}

void RayBatch::stop()
{
	abortProducers();
	if(helped_tracer)
		helped_tracer->stopHelping();
	for(const std::unique_ptr<SingleBatch>& b : batches)
		b->tracer_queue.enqueue(SingleBatch::Message{SingleBatch::ABORT});
}

void RayBatch::slotRange(unsigned int capacity, unsigned int n, unsigned int index, unsigned int& first_out,
                         unsigned int& count_out)
{
	const uint64_t w = capacity / n + 1;
	const uint64_t first = w * index;
	if(first >= capacity)
	{
		first_out = capacity;
		count_out = 0;
		return;
	}
	first_out = (unsigned int)first;
	count_out = (unsigned int)std::min<uint64_t>(w, capacity - first);
}
