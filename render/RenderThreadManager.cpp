#include "render/RenderThreadManager.h"

#include "geometry/RendererSettings.h"
#include "render/RenderThread.h"
#include "render/TavrinDriverExcep.h"
#include "scene/World.h"
#include "utils/MyThreadExcep.h"
#include "utils/PrintOutput.h"

RenderThreadManager::RenderThreadManager()
    : num_threads(0)
{
}

RenderThreadManager::~RenderThreadManager()
{
	render_threads.killThreadsBlocking();
}

void RenderThreadManager::spawnThreads(const World& world, unsigned int n, const Rect2<double>& render_region,
                                       unsigned int seed, const RendererSettings& settings, MasterBuffer& master_buffer,
                                       PrintOutput& print_output)
{
	if(settings.batched)
	{
		std::string error = "batched rendering is not available in this build.";
		if(settings.gpu)
		{
			const bool two_level = world.numDynamicObjects() > 0 ||
			                       (world.totalNumTriangles() > 2 * (uint64_t)world.numUniqueTriangles() &&
			                        world.totalNumTriangles() > TWO_LEVEL_KERNEL_TRIANGLES);
			print_output.print(two_level ? "Using two-level kernel." : "Using single-level kernel.");
			error = "Error initialising batched GPU ray tracer: build does not support OpenCL or CUDA";
		}
		throw TavrinDriverExcep("ERROR initialising batched ray tracer: " + error);
	}
	spawnRenderThreads(world, n, render_region, seed, settings, master_buffer, print_output);
}

void RenderThreadManager::spawnRenderThreads(const World& world, unsigned int n, const Rect2<double>& render_region,
                                             unsigned int seed, const RendererSettings& settings,
                                             MasterBuffer& master_buffer, PrintOutput& print_output)
{
	num_threads = n;
	try
	{
		for(unsigned int i = 0; i < n; ++i)
			render_threads.addThread(
			    new RenderThread(seed + i, n, i, world, render_region, settings, master_buffer, print_output));
	}
	catch(const MyThreadExcep& e)
	{
		// The threads already started are ended by the destructor.
		throw TavrinDriverExcep("Failed to start render thread: " + e.what());
	}
}

void RenderThreadManager::handleMessage(const ThreadMessage& msg)
{
	render_threads.enqueueMessage(msg);
}
