#pragma once

#include "geometry/BatchedRayTracerRay.h"
#include "integrators/BidirPathTracerMachine.h"
#include "integrators/PathSampler.h"
#include "utils/Rect2.h"
#include "utils/Vector.h"

#include <memory>
#include <vector>

class BatchedRayTracer;
class MasterBuffer;
class MTwister;
class RayBatch;
class RendererSettings;
class SampleBuffer;
class SobolSequence;
class ThreadContext;
class World;

// Steps bidirectional path machines over a producer's slot range of the ray batch, alternating between the
// two batches each pass. It takes no part in the batch messages (it neither waits for a batch to be traced
// nor reports its slots written), and leaves getStats and resetStats to a derived class: nothing builds it.
// run returns the samples finished in the pass (a path counts once its light is splatted). At destruction
// the paths still in flight are finished on this thread (their rays traced through the tracer's tree, or the
// world's), and counted into the film with the samples still buffered.
class BatchedBidirPathTracer : public PathSampler
{
public:
	BatchedBidirPathTracer(int thread_index, int first_slot, int slot_count, int num_producers, ThreadContext& context,
	                       const World& world, MTwister& rng, const Rect2<double>& render_rect,
	                       MasterBuffer& master_buffer, const RendererSettings& settings, RayBatch* ray_batch,
	                       BatchedRayTracer* tracer);
	~BatchedBidirPathTracer() override;

	// One pass over the machines of the current batch; the sum of their step results.
	unsigned int run(double scale) override;
	// Finishes every path in flight as the destructor does; returns their number (not yet added to the film).
	unsigned int finishPathsInFlight();

	static BatchedRayTracerRay dummyRay()
	{
		return BatchedRayTracerRay{{666.0f, 0.0f, 0.0f}, 0.0f, {0.70710677f, 0.70710677f, 0.0f, 0.0f}};
	}

	unsigned int getNumMachines() const { return num_machines; }
	unsigned int getCurrentBatch() const { return current_batch; }
	const BidirPathTracerMachine& getMachine(unsigned int batch, unsigned int k) const { return machines[batch][k]; }
	const qz::Vector<BatchedRayTracerRay, 16>& getOutputRays() const { return out_rays; }
	SampleBuffer& getSampleBuffer() { return *sample_buffer; }

private:
	std::vector<qz::Vector<BidirPathTracerMachine, 16>> machines; // one array per batch
	qz::Vector<BatchedRayTracerRay, 16> out_rays;
	int thread_index;
	unsigned int first_slot;
	unsigned int slot_count;
	unsigned int num_machines;
	int num_producers;
	ThreadContext* context;
	const World* world;
	MTwister* rng;
	Rect2<double> render_rect;
	const RendererSettings* settings;
	MasterBuffer* master_buffer;
	std::unique_ptr<SobolSequence> sobol;
	std::vector<float> scatter_samples;
	std::unique_ptr<SampleBuffer> sample_buffer;
	RayBatch* ray_batch;
	BatchedRayTracer* tracer;
	unsigned int current_batch;
};
