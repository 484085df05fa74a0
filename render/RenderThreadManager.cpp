/*
 * Sets up the threads that render one picture and takes them down again in an order that keeps
 * shared data alive. In batched mode spawnThreads first builds the ray tracer, its ray batch and
 * the tracer thread, then goes on to the render threads, which get a plain pointer to the batch.
 * The threads borrow the tracer and the batch while this object owns both, so the destructor joins
 * all threads before it frees either. Commands reach the render threads through their inboxes.
 */
#include "render/RenderThreadManager.h"

#include "geometry/ObjectInterface.h"
#include "geometry/RendererSettings.h"
#include "integrators/BatchedTracerThread.h"
#include "integrators/CPUBatchedRayTracer.h"
#include "integrators/RayBatch.h"
#include "integrators/SmartPathTracer.h"
#include "render/RenderThread.h"
#include "render/TavrinDriverExcep.h"
#include "scene/Object.h"
#include "scene/World.h"
#include "utils/Exception.h"
#include "utils/MyThreadExcep.h"
#include "utils/PrintOutput.h"

#include <new>
#include <vector>

RenderThreadManager::RenderThreadManager(unsigned int batch_slots_)
    : num_threads(0)
    , batch_slots(batch_slots_)
{
}

RenderThreadManager::~RenderThreadManager()
{
	// Ending the batch protocol first releases every producer waiting for a trace (each then sees its kill),
	// and the tracer thread, whatever batch it was waiting for.
	if(ray_batch)
		ray_batch->stop();
	// Render threads end before the tracer thread, and both before the batch is freed, because
	// each holds a plain pointer to it.
	render_threads.killThreadsBlocking();
	tracer_threads.killThreadsBlocking();
	// The batch was built with a pointer to the tracer, so it goes first.
	ray_batch.reset();
	if(batched_ray_tracer)
	{
		batched_ray_tracer->shutdown();
		batched_ray_tracer.reset();
	}
}

void RenderThreadManager::setUpBatchedTracing(const World& world, unsigned int n, const RendererSettings& settings,
                                              PrintOutput& print_output)
{
	const std::string prefix = "ERROR initialising batched ray tracer: ";
	if(settings.gpu)
	{
		// Instancing decides as well as size: 1,600,000 triangles with 700,000 unique pass both
		// tests (over 1,400,000 and over 1,500,000), while with 800,000 unique the first test
		// fails, since 1,600,000 is not greater than itself. One dynamic object is enough by
		// itself. The doubling is done in 64 bits.
		const bool two_level =
		    world.numDynamicObjects() > 0 || (world.totalNumTriangles() > 2 * (uint64_t)world.numUniqueTriangles() &&
		                                      world.totalNumTriangles() > TWO_LEVEL_KERNEL_TRIANGLES);
		print_output.print(two_level ? "Using two-level kernel." : "Using single-level kernel.");
		throw TavrinDriverExcep(prefix +
		                        "Error initialising batched GPU ray tracer: build does not support OpenCL or CUDA");
	}
	if(n == 0)
		throw TavrinDriverExcep(prefix + "batched rendering needs at least one render thread.");
	try
	{
		batched_ray_tracer = std::make_unique<CPUBatchedRayTracer>((int)n);
		const std::vector<ObjectInterface*> objects(world.objects.begin(), world.objects.end());
		batched_ray_tracer->init(objects, print_output, settings.gpu_device_number);
		ray_batch = std::make_unique<RayBatch>((int)n, batched_ray_tracer.get(), batch_slots);
	}
	catch(const Tavrin::Exception& e)
	{
		// Both pointers go back to null, batch first as in the destructor, which then skips its
		// batch and tracer steps.
		ray_batch.reset();
		batched_ray_tracer.reset();
		throw TavrinDriverExcep(prefix + e.what());
	}
	catch(const std::bad_alloc&)
	{
		ray_batch.reset();
		batched_ray_tracer.reset();
		throw TavrinDriverExcep(prefix + "out of memory.");
	}
	try
	{
		tracer_threads.addThread(new BatchedTracerThread(batched_ray_tracer.get(), ray_batch.get(), (int)n));
	}
	catch(const MyThreadExcep& e)
	{
		throw TavrinDriverExcep("Failed to start the batched tracer thread: " + e.what());
	}
}

bool RenderThreadManager::spawnThreads(const World& world, unsigned int n, const Rect2<double>& render_region,
                                       unsigned int seed, const RendererSettings& settings, MasterBuffer& master_buffer,
                                       PrintOutput& print_output, const StopQuery* stop)
{
	if(settings.batched)
		setUpBatchedTracing(world, n, settings, print_output);
	return spawnRenderThreads(world, n, render_region, seed, settings, master_buffer, print_output, stop);
}

bool RenderThreadManager::spawnRenderThreads(const World& world, unsigned int n, const Rect2<double>& render_region,
                                             unsigned int seed, const RendererSettings& settings,
                                             MasterBuffer& master_buffer, PrintOutput& print_output,
                                             const StopQuery* stop)
{
	if(settings.smart_path_tracer)
	{
		std::unique_ptr<SmartPT::SmartPathTracer> spt = std::make_unique<SmartPT::SmartPathTracer>();
		// On the render's threads, not every core.
		if(!spt->preprocess(world, settings, stop, (int)n))
			return false;
		// The world takes ownership before any render thread starts. When the preprocess is
		// stopped, the local object is dropped and the world keeps what it had.
		world.smart_path_tracer = std::move(spt);
	}
	num_threads = n;
	try
	{
		// With seed 5 and three threads the seeds are 5, 6 and 7. The batch pointer is null
		// outside batched mode.
		for(unsigned int i = 0; i < n; ++i)
			render_threads.addThread(new RenderThread(seed + i, n, i, world, render_region, settings, master_buffer,
			                                          print_output, ray_batch.get()));
	}
	catch(const MyThreadExcep& e)
	{
		// The threads already started are ended by the destructor.
		throw TavrinDriverExcep("Failed to start render thread: " + e.what());
	}
	return true;
}

// A running thread picks the command up between sampler passes, a paused one after its one-second
// sleep.
void RenderThreadManager::handleMessage(const ThreadMessage& msg)
{
	render_threads.enqueueMessage(msg);
}
