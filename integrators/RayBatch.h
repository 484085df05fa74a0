#pragma once

#include "integrators/SingleBatch.h"

#include <atomic>
#include <memory>
#include <vector>

class BatchedRayTracer;
class CPUBatchedRayTracer;
class ThreadContext;
class ThreadMessage;

// The two batches that the producers fill alternately while the tracer thread traces the other one,
// and the slot partition among the producers. The end flag is sticky: once the tracer thread has ended
// (or the render is being torn down) no batch is traced again, and waiting producers give up.
// With a CPUBatchedRayTracer the producers are its helpers: the tracer thread sends HELP when it starts a
// trace, and a producer waiting for its turn traces chunks of it (with its producer index), so the tracing
// runs on the render threads.
class RayBatch final
{
public:
	static constexpr unsigned int NUM_SLOTS = 524288;
	// How long a producer waits on its queue before it checks the end flag and its commands.
	static constexpr double PRODUCER_WAIT_S = 0.2;

	// Throws Tavrin::Exception when the slot arrays cannot be allocated. capacity: slots per batch.
	RayBatch(int num_producers, BatchedRayTracer* tracer, unsigned int capacity = NUM_SLOTS);
	~RayBatch();

	RayBatch(const RayBatch&) = delete;
	RayBatch& operator=(const RayBatch&) = delete;

	SingleBatch& getBatch(unsigned int i) { return *batches[i]; }
	unsigned int getCapacity() const { return capacity; }
	int getNumProducers() const { return num_producers; }

	// Producer side: waits for TRACED on the producer's queue of batch i, helping the traces that ask for
	// it meanwhile (on context, the producer thread's own, when not null). True: the producer may read its
	// results and write its slots. False (give up this pass, batch
	// unchanged): ABORT arrived, the end flag is set, or messages wait in commands (may be null) after a time-out.
	bool waitForTurn(unsigned int i, int producer, ThreadSafeQueue<ThreadMessage*>* commands,
	                 ThreadContext* context = nullptr);

	// The tracer whose traces the producers help; null when the tracer takes no help.
	CPUBatchedRayTracer* getHelpedTracer() const { return helped_tracer; }
	// Puts HELP into every producer queue of batch i.
	void callHelpers(unsigned int i);

	// Sets the end flag and puts ABORT into every producer queue of both batches.
	void abortProducers();
	// Ends the protocol from outside (the render is being torn down): abortProducers, ABORT on both
	// tracer queues and the helpers stopped, so that the tracer thread stops waiting at once.
	void stop();
	void setEnded() { ended.store(true); }
	bool hasEnded() const { return ended.load(); }

	// Slot range of producer index among n: w = capacity / n + 1, first = w * index, count =
	// min(w, capacity - first), and count 0 where first would lie outside the batch. n must be > 0.
	static void slotRange(unsigned int capacity, unsigned int n, unsigned int index, unsigned int& first_out,
	                      unsigned int& count_out);

private:
	std::vector<std::unique_ptr<SingleBatch>> batches; // exactly two
	CPUBatchedRayTracer* helped_tracer;
	unsigned int capacity;
	int num_producers;
	std::atomic<bool> ended;
};
