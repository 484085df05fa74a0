#pragma once

#include "utils/Rect2.h"
#include "utils/ThreadManager.h"

#include <cstdint>
#include <memory>

class BatchedRayTracer;
class MasterBuffer;
class PrintOutput;
class RayBatch;
class RendererSettings;
class StopQuery;
class ThreadMessage;
class World;

// The render threads of one render and, in batched mode, the CPU batched ray tracer, its ray batch and
// the tracer thread. spawnThreads starts them (thread i seeded with the first seed + i); handleMessage
// gives each render thread a copy of a command; the destructor kills the render threads and waits until
// every one has ended (their samplers have then handed all their samples to the film), then the tracer
// thread, then frees the batch and shuts the tracer down. Used from one thread.
class RenderThreadManager final
{
public:
	// batch_slots: slots per ray batch in batched mode (the production figure unless a test asks less).
	explicit RenderThreadManager(unsigned int batch_slots = 524288);
	~RenderThreadManager();

	RenderThreadManager(const RenderThreadManager&) = delete;
	RenderThreadManager& operator=(const RenderThreadManager&) = delete;

	// Throws TavrinDriverExcep, having started no thread, when the batched ray tracer cannot be set up
	// ("ERROR initialising batched ray tracer: " + the reason; the GPU tracer is never available), when
	// batched mode gets no thread, or when a thread cannot be started, so that a render never waits on
	// threads that were never started. False, with no render thread started, when the stop query (if
	// given) asked to stop during the smart path tracer's preprocess.
	bool spawnThreads(const World& world, unsigned int num_threads, const Rect2<double>& render_region,
	                  unsigned int seed, const RendererSettings& settings, MasterBuffer& master_buffer,
	                  PrintOutput& print_output, const StopQuery* stop = nullptr);
	// The smart path tracer's preprocess when the settings ask for it, then the render threads; false as
	// spawnThreads.
	bool spawnRenderThreads(const World& world, unsigned int num_threads, const Rect2<double>& render_region,
	                        unsigned int seed, const RendererSettings& settings, MasterBuffer& master_buffer,
	                        PrintOutput& print_output, const StopQuery* stop = nullptr);

	// A copy of the message to every render thread; the caller keeps its own.
	void handleMessage(const ThreadMessage& msg);

	unsigned int getNumThreads() const { return num_threads; }
	const RayBatch* getRayBatch() const { return ray_batch.get(); }
	const BatchedRayTracer* getBatchedRayTracer() const { return batched_ray_tracer.get(); }

	// Triangle count above which the GPU kernel choice prefers the two-level kernel.
	static const unsigned int TWO_LEVEL_KERNEL_TRIANGLES = 1500000;

private:
	void setUpBatchedTracing(const World& world, unsigned int num_threads, const RendererSettings& settings,
	                         PrintOutput& print_output);

	unsigned int num_threads;
	ThreadManager render_threads;
	ThreadManager tracer_threads;
	std::unique_ptr<BatchedRayTracer> batched_ray_tracer;
	std::unique_ptr<RayBatch> ray_batch;
	unsigned int batch_slots;
};
