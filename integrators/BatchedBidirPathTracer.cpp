/*
 * Drives two arrays of bidirectional path machines, one for each batch, switching arrays after
 * each pass. A pass lets the machines of the current array read their batch's results and append
 * new rays to one shared list, which is then copied to the start of the slot range. A ray
 * therefore has no fixed slot: each machine remembers where its last rays went. Finishing the
 * paths in flight needs no batch, since each ray is then traced directly.
 */
#include "integrators/BatchedBidirPathTracer.h"

#include "geometry/RendererSettings.h"
#include "graphics/MasterBuffer.h"
#include "graphics/SampleBuffer.h"
#include "integrators/CPUBatchedRayTracer.h"
#include "integrators/RayBatch.h"
#include "scene/World.h"
#include "spectral/SobolSequence.h"

#include <algorithm>

BatchedBidirPathTracer::BatchedBidirPathTracer(int thread_index_, int first_slot_, int slot_count_, int num_producers_,
                                               ThreadContext& context_, const World& world_, MTwister& rng_,
                                               const Rect2<double>& render_rect_, MasterBuffer& master_buffer,
                                               const RendererSettings& settings_, RayBatch* ray_batch_,
                                               BatchedRayTracer* tracer_)
    : machines(2)
    , thread_index(thread_index_)
    , first_slot((unsigned int)std::max(0, first_slot_))
    , slot_count((unsigned int)std::max(0, slot_count_))
    , num_machines(slot_count / 3)
    , num_producers(num_producers_)
    , context(&context_)
    , world(&world_)
    , rng(&rng_)
    , render_rect(render_rect_)
    , settings(&settings_)
    , master_buffer(&master_buffer)
    , sobol(std::make_unique<SobolSequence>(0xFFFFFFFFu, 32, rng_))
    , scatter_samples(world_.getMaxNumScatterSamplesRequired(), 0.0f)
    , sample_buffer(std::make_unique<SampleBuffer>(2048, master_buffer, settings_.splat_filter.getPointer()))
    , ray_batch(ray_batch_)
    , tracer(tracer_)
    , current_batch(0)
{
	// Three slots are budgeted for each machine: a range of 8 gives 2 machines, and the 2 slots
	// left over remain open to both, because step checks the list against slot_count.
	machines[0].resize(num_machines);
	machines[1].resize(num_machines);
	out_rays.reserve(slot_count);
}

BatchedBidirPathTracer::~BatchedBidirPathTracer()
{
	// Finishing the paths adds samples to sample_buffer, so it has to come before the flush.
	const unsigned int finished = finishPathsInFlight();
	sample_buffer->flushSamples(*settings->splat_filter);
	master_buffer->addStats((double)finished);
}

unsigned int BatchedBidirPathTracer::finishPathsInFlight()
{
	BidirPathTracerMachine::Env env{*sample_buffer, scatter_samples, 1.0f,     *sobol,   *rng,
	                                *world,         render_rect,     *context, *settings};
	// The rays meet what the batch's tracer would have shown them (its tree holds the environment sphere,
	// which the world's own tree leaves to its queries).
	const auto* cpu_tracer = dynamic_cast<const CPUBatchedRayTracer*>(tracer);
	const qz::ObjectTree& tree =
	    cpu_tracer ? cpu_tracer->getTree() : static_cast<const qz::ObjectTree&>(*world->object_tree);
	const auto trace = [&](const BatchedRayTracerRay& ray, BatchedRayTracerResult& result)
	{ CPUBatchedRayTracer::traceRay(tree, *context, ray, result); };
	unsigned int finished = 0;
	for(qz::Vector<BidirPathTracerMachine, 16>& array : machines)
		for(unsigned int k = 0; k < num_machines; ++k)
			finished += array[k].finishPath(env, trace);
	return finished;
}

unsigned int BatchedBidirPathTracer::run(double)
{
	const unsigned int c = current_batch;
	SingleBatch& batch = ray_batch->getBatch(c);
	out_rays.clear();
	unsigned int total = 0;
	for(unsigned int k = 0; k < num_machines; ++k)
		total += machines[c][k].step(k, *sample_buffer, scatter_samples, 1.0f, *sobol, *rng, *world, render_rect,
		                             *context, *settings, batch, first_slot, out_rays, slot_count);

	// The machines worked out their slots as first_slot plus the list's size, so entry j must land
	// in slot first_slot + j.
	for(unsigned int j = 0; j < out_rays.size(); ++j)
		batch.rays[first_slot + j] = out_rays[j];
	// Slots not written in this pass still hold rays of an earlier one. With 6 slots and 4 rays,
	// the last 2 are overwritten here.
	const BatchedRayTracerRay dummy = dummyRay();
	for(unsigned int j = first_slot + (unsigned int)out_rays.size(); j < first_slot + slot_count; ++j)
		batch.rays[j] = dummy;
	current_batch = (c + 1) & 1;
	return total;
}
