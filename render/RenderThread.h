#pragma once

#include "utils/MessageableThread.h"
#include "utils/Rect2.h"

#include <cstdint>
#include <memory>

class MasterBuffer;
class PathSampler;
class PrintOutput;
class RayBatch;
class RendererSettings;
class World;

// One render thread: owns a path sampler (chosen by the settings: batched, hybrid, Metropolis, else the
// path tracer) with its own random generator and thread context, and calls it in passes of 10000 calls
// (one when batched), adding each pass's sample count to the film's total. A pass near the film's sample limit is
// cut to the thread's share of what is left (a batched sampler holds its paths in flight to it), and the thread
// ends once the limit is reached. A batched
// thread produces rays for its slot range of the shared ray batch (RayBatch::slotRange over the number of threads).
// Between passes it drains its inbox: a kill or RenderControlMessage 1 stops it, 0 pauses, 3 resumes, 2 resets the
// sampler and resumes; a SetPriorityMessage is reported and refused. A kill or terminate that arrives during the
// sampler's warm-up ends the warm-up early (the sampler looks at the inbox). The sampler is destroyed before the thread
// ends, so the samples it still holds reach the film. An exception from the sampler is a fatal error. World, settings,
// film and print output are not owned and must outlive the thread.
class RenderThread final : public MessageableThread
{
public:
	RenderThread(uint32_t rng_seed, uint32_t num_threads, uint32_t thread_index, const World& world,
	             const Rect2<double>& render_region, const RendererSettings& settings, MasterBuffer& master_buffer,
	             PrintOutput& print_output, RayBatch* ray_batch = nullptr);
	~RenderThread() override;

	void run() override;

	// Drops the sampler's samples not yet splatted and restarts its sequence.
	void reset();

	// Sampler calls per pass.
	static const int CALLS_PER_PASS = 10000;
	static const int BATCHED_CALLS_PER_PASS = 1;

private:
	// Takes out and handles every queued command under the inbox lock; false when the thread is to stop.
	bool handleCommands();
	void renderLoop();

	uint32_t rng_seed;
	uint32_t num_threads;
	uint32_t thread_index;
	std::unique_ptr<PathSampler> sampler;
	const World& world;
	Rect2<double> render_region;
	const RendererSettings& settings;
	MasterBuffer& master_buffer;
	bool paused;
	PrintOutput& print_output;
	RayBatch* ray_batch; // the manager's, in batched mode; not owned
};
