#pragma once

#include "geometry/BatchedRayTracerRay.h"
#include "graphics/SampleBuffer.h"
#include "integrators/PathSampler.h"
#include "integrators/PathTracerMachine.h"
#include "utils/Rect2.h"
#include "utils/ThreadSafeQueue.h"
#include "utils/Vector.h"

#include <memory>
#include <string>
#include <vector>

class MasterBuffer;
class MTwister;
class RayBatch;
class RendererSettings;
class SobolSequence;
class ThreadContext;
class ThreadMessage;
class World;

// The producer side of batched path tracing for one render thread: a contiguous slot range in both
// batches of the shared RayBatch and one array of path machines per batch (two slots per machine).
// Each run is one pass: wait until the current batch has been traced, step every machine of its array on
// the results, write the new rays (dummy rays in unused slots), report the range written and switch
// batches. run returns the samples finished in the pass (paths that ended, rejected camera attempts); a path
// in flight counts only once it ends. Near the film's sample limit (a halt at a sample count) a pass starts no
// more paths than this thread's share of what is left, less its paths in flight, and only finishes the others. A pass
// that cannot go on (the tracer has ended, or commands wait in the queue given to setCommandQueue while the tracer is
// late) returns 0 and stays on the same batch. At destruction the paths still in flight are finished on this thread
// (their rays traced through the world's object tree, no new paths started) and counted into the film with the samples
// still buffered, so the film holds the whole light of every sample it counts; reset drops both and restarts the
// sequence and every machine.
class BatchedPathTracer final : public PathSampler
{
public:
	BatchedPathTracer(int thread_index, int first_slot, int slot_count, int num_producers, ThreadContext& context,
	                  const World& world, MTwister& rng, const Rect2<double>& region, MasterBuffer& master_buffer,
	                  const RendererSettings& settings, RayBatch* ray_batch);
	~BatchedPathTracer() override;

	unsigned int run(double scale) override;
	void reset() override;
	std::string getStats(double a, double b) const override;
	void resetStats() override;

	// The owning thread's inbox: a pass that waits for the tracer gives up when messages arrive there.
	void setCommandQueue(ThreadSafeQueue<ThreadMessage*>* queue) { commands = queue; }

	unsigned int getCurrentBatch() const { return current_batch; }
	int getNumMachines() const { return num_machines; }
	// Finishes every path in flight as the destructor does; returns their number (not yet added to the film).
	unsigned int finishPathsInFlight();
	const SampleBuffer& getFilmBuffer() const { return film_buffer; }

private:
	// What the machines are lent for one batch.
	PathTracerMachine::Context machineContext();

	BatchedRayTracerRay output_rays[2];
	std::vector<qz::Vector<PathTracerMachine, 16>> machines; // one array per batch
	int thread_index;
	int first_slot;
	int slot_count;
	int num_machines;
	int num_producers;
	ThreadContext& context;
	const World& world;
	MTwister& rng;
	Rect2<double> region;
	float area_factor;
	const RendererSettings& settings;
	MasterBuffer& master_buffer;
	SampleBuffer film_buffer;
	std::unique_ptr<SobolSequence> sobol;
	RayBatch* ray_batch;
	uint32_t current_batch;
	std::vector<float> scatter_samples;
	double mutex_wait_time;
	double stepping_time;
	double create_camera_ray_time;
	double scatter_ray_time;
	ThreadSafeQueue<ThreadMessage*>* commands;
	unsigned int in_flight[2] = {0, 0}; // paths in flight in each array after its last pass
};
