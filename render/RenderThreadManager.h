#pragma once

#include "utils/Rect2.h"
#include "utils/ThreadManager.h"

#include <cstdint>

class MasterBuffer;
class PrintOutput;
class RendererSettings;
class ThreadMessage;
class World;

// The render threads of one render. spawnThreads starts them (thread i seeded with the first seed + i);
// handleMessage gives each a copy of a command; the destructor kills them and waits until every one has
// ended, after which their samplers have handed all their samples to the film. Used from one thread.
class RenderThreadManager final
{
public:
	RenderThreadManager();
	~RenderThreadManager();

	RenderThreadManager(const RenderThreadManager&) = delete;
	RenderThreadManager& operator=(const RenderThreadManager&) = delete;

	// Throws TavrinDriverExcep when the settings ask for a sampler this build cannot run (the batched
	// and GPU tracers) or a thread cannot be started, so that a render never waits on threads that
	// were never started.
	void spawnThreads(const World& world, unsigned int num_threads, const Rect2<double>& render_region,
	                  unsigned int seed, const RendererSettings& settings, MasterBuffer& master_buffer,
	                  PrintOutput& print_output);
	void spawnRenderThreads(const World& world, unsigned int num_threads, const Rect2<double>& render_region,
	                        unsigned int seed, const RendererSettings& settings, MasterBuffer& master_buffer,
	                        PrintOutput& print_output);

	// A copy of the message to every render thread; the caller keeps its own.
	void handleMessage(const ThreadMessage& msg);

	unsigned int getNumThreads() const { return num_threads; }

	// Triangle count above which the GPU kernel choice prefers the two-level kernel.
	static const unsigned int TWO_LEVEL_KERNEL_TRIANGLES = 1500000;

private:
	unsigned int num_threads;
	ThreadManager render_threads;
};
