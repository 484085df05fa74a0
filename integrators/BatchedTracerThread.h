#pragma once

#include "utils/MessageableThread.h"

class BatchedRayTracer;
class RayBatch;

// The tracer side of the batch protocol: collects one WRITTEN per producer on the current batch
// (polling its inbox for a kill every 0.5 s; RayBatch::stop ends the wait at once), traces the whole batch (with a
// CPUBatchedRayTracer: calls the producers to help and waits, polling for a kill the same way), answers TRACED to
// every producer and switches batches; a trace cut short ends the thread without TRACED. On every way out (kill,
// exception) it sets the batch's end flag and sends ABORT to every producer queue of both batches, so no producer waits
// for it. Tracer and batch not owned.
class BatchedTracerThread final : public MessageableThread
{
public:
	BatchedTracerThread(BatchedRayTracer* tracer, RayBatch* batch, int num_producers);
	~BatchedTracerThread() override;

	void run() override;

	static constexpr double POLL_PERIOD_S = 0.5;

private:
	void loop();

	BatchedRayTracer* tracer;
	RayBatch* batch;
	int num_producers;
};
