/*
 * Drives two arrays of path machines against the two batches shared with the tracer thread,
 * stepping one array in each pass. A pass waits for its batch, lets machine k read and rewrite the
 * slots first_slot + 2k and the one after, then tells the tracer through the batch's queue.
 * Because a machine's rays stay in those slots until its next step, its path can be taken up again
 * at destruction and completed on this thread. The light goes to the film through film_buffer,
 * separately from the sample count.
 */
#include "integrators/BatchedPathTracer.h"

#include "geometry/RendererSettings.h"
#include "graphics/MasterBuffer.h"
#include "graphics/Splatter.h"
#include "integrators/CPUBatchedRayTracer.h"
#include "integrators/RayBatch.h"
#include "scene/World.h"
#include "spectral/SobolSequence.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

BatchedPathTracer::BatchedPathTracer(int thread_index_, int first_slot_, int slot_count_, int num_producers_,
                                     ThreadContext& context_, const World& world_, MTwister& rng_,
                                     const Rect2<double>& region_, MasterBuffer& master_buffer_,
                                     const RendererSettings& settings_, RayBatch* ray_batch_)
    : thread_index(thread_index_)
    , first_slot(first_slot_)
    , slot_count(slot_count_)
    , num_machines(slot_count_ / 2)
    , num_producers(num_producers_)
    , context(context_)
    , world(world_)
    , rng(rng_)
    , region(region_)
    , area_factor((float)(1.0 / ((region_.max.x - region_.min.x) * (region_.max.y - region_.min.y))))
    , settings(settings_)
    , master_buffer(master_buffer_)
    , film_buffer(2048, master_buffer_, settings_.splat_filter.getPointer())
    , ray_batch(ray_batch_)
    , current_batch(0)
    , scatter_samples(world_.getMaxNumScatterSamplesRequired(), 0.0f)
    , mutex_wait_time(0)
    , stepping_time(0)
    , create_camera_ray_time(0)
    , scatter_ray_time(0)
    , commands(nullptr)
{
	// The range must lie within the batch, since run writes its slots without further checks. With
	// slot_count 9 there are 4 machines, and the ninth slot belongs to none; run keeps a dummy in
	// it.
	assert(first_slot >= 0 && slot_count >= 0 && (unsigned int)(first_slot + slot_count) <= ray_batch->getCapacity());
	output_rays[0] = output_rays[1] = BatchedRayTracerRay::dummy();
	sobol = std::make_unique<SobolSequence>(0xFFFFFFFFu, 32, rng);
	machines.resize(2);
	for(qz::Vector<PathTracerMachine, 16>& m : machines)
		m.resize(num_machines);
}

BatchedPathTracer::~BatchedPathTracer()
{
	// Finishing the paths puts their last samples into film_buffer, so the flush has to follow it.
	// The count is added last, when the light it stands for has been handed over.
	const unsigned int finished = finishPathsInFlight();
	film_buffer.flushSamples(*settings.splat_filter);
	master_buffer.addStats((double)finished);
}

PathTracerMachine::Context BatchedPathTracer::machineContext()
{
	return PathTracerMachine::Context{film_buffer,
	                                  scatter_samples,
	                                  1.0f,
	                                  *sobol,
	                                  rng,
	                                  world,
	                                  region,
	                                  area_factor,
	                                  context,
	                                  settings,
	                                  world.getNumLayers(),
	                                  !world.anyPotentiallyNullMaterial()};
}

unsigned int BatchedPathTracer::finishPathsInFlight()
{
	const PathTracerMachine::Context ctx = machineContext();
	const BatchedRayTracerRay dummy = BatchedRayTracerRay::dummy();
	// The rays meet what the batch's tracer would have shown them (its tree holds the environment sphere,
	// which the world's own tree leaves to its queries); another tracer falls back on the world's tree.
	const auto* cpu_tracer = dynamic_cast<const CPUBatchedRayTracer*>(ray_batch->getBatch(0).tracer);
	const qz::ObjectTree& tree =
	    cpu_tracer ? cpu_tracer->getTree() : static_cast<const qz::ObjectTree&>(*world.object_tree);
	unsigned int finished = 0;
	for(unsigned int b = 0; b < 2; ++b)
	{
		// A machine's rays in flight are the last it wrote into its batch's slots; the tracer only reads them.
		const SingleBatch& B = ray_batch->getBatch(b);
		qz::Vector<PathTracerMachine, 16>& array = machines[b];
		for(int k = 0; k < num_machines; ++k)
		{
			PathTracerMachine& m = array[k];
			if(m.getState() == 0)
				continue;
			// Must follow the same layout as run: with first_slot 8, machine 3 owns slots 14 and
			// 15.
			const unsigned int slot = (unsigned int)(first_slot + 2 * k);
			BatchedRayTracerRay rays[2] = {B.rays[slot], B.rays[slot + 1]};
			while(true)
			{
				BatchedRayTracerResult results[2];
				for(int j = 0; j < 2; ++j)
					CPUBatchedRayTracer::traceRay(tree, context, rays[j], results[j]);
				uint32_t n = 0;
				// The slot is 0 because rays and results are local arrays here, not the batch's.
				// True means the path has ended; otherwise the rays just written become the input
				// of the next round.
				if(m.advance(ctx, rays, results, 0, output_rays, n))
					break;
				rays[0] = output_rays[0];
				rays[1] = n > 1 ? output_rays[1] : dummy;
			}
			++finished;
		}
	}
	return finished;
}

unsigned int BatchedPathTracer::run(double)
{
	const unsigned int c = current_batch;
	// Returning here leaves current_batch alone, so the next call waits for the same batch, whose
	// results this array's machines still need.
	if(!ray_batch->waitForTurn(c, thread_index, commands, &context))
		return 0;
	SingleBatch& B = ray_batch->getBatch(c);

	const PathTracerMachine::Context ctx = machineContext();
	const BatchedRayTracerRay dummy = BatchedRayTracerRay::dummy();
	qz::Vector<PathTracerMachine, 16>& array = machines[c];
	// Near a halt at a sample count the paths in flight are held to this thread's share of what is left: no
	// path starts that the halt does not need, and those in flight are finished (the film overshoots the halt by
	// at most a pass of new paths, not by the whole batch).
	const double left = master_buffer.samplesBeforeLimit();
	// With 100 samples left, 4 producers and 10 + 8 paths in flight, this pass may start 25 - 18 =
	// 7 paths. Zero or less means that the paths in flight already cover the share. Without a
	// limit the value stays infinite however often it is decremented.
	double new_paths = left < std::numeric_limits<double>::infinity()
	                       ? std::ceil(left / std::max(1, num_producers)) - (double)(in_flight[0] + in_flight[1])
	                       : std::numeric_limits<double>::infinity();
	unsigned int total = 0;
	for(int k = 0; k < num_machines; ++k)
	{
		const unsigned int slot = (unsigned int)(first_slot + 2 * k);
		PathTracerMachine& m = array[k];
		uint32_t n = 0;
		const bool busy = m.getState() != 0;
		if(new_paths > 0)
		{
			double ta = 0, tb = 0;
			const unsigned int finished = m.step(ctx, B.rays, B.results, slot, output_rays, n, ta, tb);
			total += finished;
			create_camera_ray_time += ta;
			scatter_ray_time += tb;
			// A path was started if the machine was idle and is now busy, or if it ended one path
			// and is busy again with the next. A machine merely continuing its path uses up
			// nothing.
			if(m.getState() != 0 && (!busy || finished > 0))
				new_paths -= 1;
		}
		else if(busy && m.advance(ctx, B.rays, B.results, slot, output_rays, n))
			++total;
		B.rays[slot] = n > 0 ? output_rays[0] : dummy;
		B.rays[slot + 1] = n > 1 ? output_rays[1] : dummy;
	}
	// Only this array is counted again; the other count stands from its own last pass, and the
	// next pass subtracts both from its share.
	in_flight[c] = 0;
	for(int k = 0; k < num_machines; ++k)
		in_flight[c] += array[k].getState() != 0 ? 1u : 0u;
	for(int s = first_slot + 2 * num_machines; s < first_slot + slot_count; ++s)
		B.rays[s] = dummy;

	// The flag is cleared before the message goes out: the tracer thread checks it after hearing
	// from every producer, and a flag still set would make it skip the trace.
	B.traced.store(0);
	B.tracer_queue.enqueue(SingleBatch::Message{SingleBatch::WRITTEN});
	current_batch = (c + 1) & 1;
	return total;
}

void BatchedPathTracer::reset()
{
	// These counts must be zeroed along with the machines, or the next pass near a sample limit
	// would subtract paths that no longer exist.
	in_flight[0] = in_flight[1] = 0;
	film_buffer.clear();
	sobol->reset();
	for(qz::Vector<PathTracerMachine, 16>& array : machines)
		for(size_t k = 0; k < array.size(); ++k)
			array[k].reset();
}

std::string BatchedPathTracer::getStats(double a, double b) const
{
	return "   state machine stepping:     " + doubleToString(stepping_time / a, 5) + "\n" +
	       "      create camera ray:          " + doubleToString(create_camera_ray_time / b, 5) + "\n" +
	       "      scatter ray time:           " + doubleToString(scatter_ray_time / b, 5) + "\n" +
	       "   mutex wait:                 " + doubleToString(mutex_wait_time / a, 5) + "\n";
}

void BatchedPathTracer::resetStats()
{
	mutex_wait_time = stepping_time = create_camera_ray_time = scatter_ray_time = 0;
}
