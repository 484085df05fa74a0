#include "integrators/BatchedTracerThread.h"

#include "geometry/BatchedRayTracer.h"
#include "integrators/CPUBatchedRayTracer.h"
#include "integrators/RayBatch.h"
#include "utils/ConPrint.h"
#include "utils/Exception.h"
#include "utils/ThreadShouldAbortCallback.h"

#include <exception>

BatchedTracerThread::BatchedTracerThread(BatchedRayTracer* tracer_, RayBatch* batch_, int num_producers_)
    : tracer(tracer_)
    , batch(batch_)
    , num_producers(num_producers_)
{
}

BatchedTracerThread::~BatchedTracerThread() {}

void BatchedTracerThread::loop()
{
	ThreadShouldAbortCallback abort(inbox);
	unsigned int b = 0;
	while(true)
	{
		if(abort.shouldAbort() || batch->hasEnded())
			return;
		SingleBatch& B = batch->getBatch(b);
		int received = 0;
		while(received < num_producers)
		{
			SingleBatch::Message m;
			if(B.tracer_queue.dequeueWithTimeout(POLL_PERIOD_S, m))
			{
				if(m.code == SingleBatch::ABORT)
					return;
				++received;
			}
			else if(abort.shouldAbort() || batch->hasEnded())
				return;
		}
		if(B.traced.load() != 0)
		{
			// Nothing written since the last trace (no producers): wait before polling again.
			if(num_producers == 0)
			{
				SingleBatch::Message m;
				B.tracer_queue.dequeueWithTimeout(POLL_PERIOD_S, m);
			}
			continue;
		}
		if(CPUBatchedRayTracer* helped = batch->getHelpedTracer())
		{
			// The producers trace it while they wait: this thread only waits, and gives up on a kill.
			helped->startTrace((int)B.capacity, B.rays, B.results);
			batch->callHelpers(b);
			CPUBatchedRayTracer::TraceState state;
			while((state = helped->finishTrace(POLL_PERIOD_S)) == CPUBatchedRayTracer::TraceState::RUNNING)
				if(abort.shouldAbort())
					helped->cutShort();
			// A trace cut short (kill, or the render ending) is never reported as traced.
			if(state == CPUBatchedRayTracer::TraceState::CUT_SHORT)
				return;
		}
		else
			tracer->traceRays((int)B.capacity, B.rays, B.results);
		B.traced.store(1);
		for(int p = 0; p < num_producers; ++p)
			B.producer_queues[p]->enqueue(SingleBatch::Message{SingleBatch::TRACED});
		b = 1 - b;
	}
}

void BatchedTracerThread::run()
{
	try
	{
		loop();
	}
	catch(const Tavrin::Exception& e)
	{
		conPrint("Exception in tracer thread: " + e.what());
	}
	catch(const std::exception& e)
	{
		conPrint("Exception in tracer thread: " + std::string(e.what()));
	}
	// Whatever ended the loop, no producer may be left waiting for a trace.
	batch->abortProducers();
}
