#include "render/RenderThread.h"

#include "geometry/RendererSettings.h"
#include "geometry/ThreadContext.h"
#include "graphics/MasterBuffer.h"
#include "integrators/BatchedPathTracer.h"
#include "integrators/HybridRenderer.h"
#include "integrators/MetropolisRenderer.h"
#include "integrators/PathTraceRenderer.h"
#include "integrators/RayBatch.h"
#include "render/RenderControlMessage.h"
#include "render/SetPriorityMessage.h"
#include "scene/World.h"
#include "utils/ConPrint.h"
#include "utils/Exception.h"
#include "utils/InboxStopQuery.h"
#include "utils/KillThreadMessage.h"
#include "utils/Lock.h"
#include "utils/MTwister.h"
#include "utils/PlatformUtils.h"
#include "utils/PrintOutput.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace
{

// Besides a kill, a terminate command stops a render thread.
bool isTerminate(const ThreadMessage& msg)
{
	const RenderControlMessage* m = dynamic_cast<const RenderControlMessage*>(&msg);
	return m && m->code == 1;
}

} // namespace

RenderThread::RenderThread(uint32_t rng_seed_, uint32_t num_threads_, uint32_t thread_index_, const World& world_,
                           const Rect2<double>& render_region_, const RendererSettings& settings_,
                           MasterBuffer& master_buffer_, PrintOutput& print_output_, RayBatch* ray_batch_)
    : rng_seed(rng_seed_)
    , num_threads(num_threads_)
    , thread_index(thread_index_)
    , world(world_)
    , render_region(render_region_)
    , settings(settings_)
    , master_buffer(master_buffer_)
    , paused(false)
    , print_output(print_output_)
    , ray_batch(ray_batch_)
{
}

RenderThread::~RenderThread() {}

void RenderThread::reset()
{
	if(sampler)
		sampler->reset();
}

bool RenderThread::handleCommands()
{
	bool keep_running = true;
	Lock lock(inbox->getMutex());
	while(!inbox->unlockedEmpty())
	{
		ThreadMessage* raw = nullptr;
		inbox->unlockedDequeue(raw);
		const std::unique_ptr<ThreadMessage> msg(raw);
		if(dynamic_cast<const KillThreadMessage*>(raw))
		{
			keep_running = false;
		}
		else if(const RenderControlMessage* m = dynamic_cast<const RenderControlMessage*>(raw))
		{
			if(m->code == 0)
				paused = true;
			else if(m->code == 1)
				keep_running = false;
			else if(m->code == 2)
			{
				reset();
				paused = false;
			}
			else if(m->code == 3)
				paused = false;
		}
		else if(const SetPriorityMessage* m = dynamic_cast<const SetPriorityMessage*>(raw))
		{
			print_output.print(std::string("Setting render thread priority to ") +
			                   (m->priority == MyThread::Priority_Normal ? "normal" : "below normal"));
			try
			{
				setPriority(m->priority);
			}
			catch(const MyThreadExcep& e)
			{
				print_output.print("Warning: Setting thread priority failed: " + e.what());
			}
		}
	}
	return keep_running;
}

void RenderThread::renderLoop()
{
	while(true)
	{
		if(!handleCommands())
			return;
		if(paused)
		{
			PlatformUtils::Sleep(1000);
			continue;
		}
		uint32_t num_samples = 0;
		int calls = settings.batched ? BATCHED_CALLS_PER_PASS : CALLS_PER_PASS;
		// A halt at a sample count: near it the passes shrink to this thread's share of what is left (a batched
		// sampler holds its paths in flight to that share itself), and once the film holds it the thread has
		// done its part.
		const double left = master_buffer.samplesBeforeLimit();
		if(left <= 0)
			return;
		if(!settings.batched && left < (double)calls * num_threads)
			calls = std::max(1, (int)std::ceil(left / std::max(1u, num_threads)));
		for(int i = 0; i < calls; ++i)
			num_samples += sampler->run(1.0);
		master_buffer.addStats((double)num_samples);
	}
}

void RenderThread::run()
{
	print_output.print("Starting render thread. (RNG seed=" + toString(rng_seed) + ")");
	try
	{
		MTwister rng(rng_seed);
		ThreadContext context;
		// A stop that arrives during the sampler's warm-up ends it; the loop below then sees the stop.
		const InboxStopQuery stop(*inbox, &isTerminate);
		const double t0 = world.shutter_start, t1 = world.shutter_end;
		if(settings.batched)
		{
			if(!ray_batch)
				fatalError("Batched render thread started without a ray batch.");
			unsigned int first = 0, count = 0;
			RayBatch::slotRange(ray_batch->getCapacity(), num_threads, thread_index, first, count);
			std::unique_ptr<BatchedPathTracer> batched = std::make_unique<BatchedPathTracer>(
			    (int)thread_index, (int)first, (int)count, (int)num_threads, context, world, rng, render_region,
			    master_buffer, settings, ray_batch);
			// A thread blocked on a late tracer still answers its commands (a stop above all).
			batched->setCommandQueue(inbox);
			sampler = std::move(batched);
		}
		else if(settings.hybrid)
			sampler = std::make_unique<HybridRenderer>(context, world, rng, render_region, settings, master_buffer, t0,
			                                           t1, &stop);
		else if(settings.metropolis)
			sampler = std::make_unique<MetropolisRenderer>(context, world, rng, PathSampler::ILLUMINATION_ALL,
			                                               render_region, settings, master_buffer, t0, t1, &stop);
		else
			sampler = std::make_unique<PathTraceRenderer>(context, world, rng, PathSampler::ILLUMINATION_ALL,
			                                              render_region, settings, master_buffer, t0, t1);

		renderLoop();

		// Destroying the sampler hands the samples it still holds to the film.
		sampler.reset();
		print_output.print("Render thread terminating.");
	}
	// A render thread that dies silently would leave a render that never halts.
	catch(const Tavrin::Exception& e)
	{
		fatalError("Render thread failed: " + e.what());
	}
	catch(const std::exception& e)
	{
		fatalError("Render thread failed: " + std::string(e.what()));
	}
	catch(...)
	{
		fatalError("Render thread failed: unknown exception.");
	}
}
