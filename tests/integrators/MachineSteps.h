#pragma once

// The batched path machines stepped outside a sampler: each step of every machine, then the trace of their slots.
#include "TestScenes.h"

#include "graphics/SampleBuffer.h"
#include "integrators/CPUBatchedRayTracer.h"
#include "integrators/PathTracerMachine.h"

#include <vector>

namespace testscenes
{

inline const Rect2<double> whole_film(Vec2<double>(0, 0), Vec2<double>(1, 1));

// What a machine is lent outside a sampler: the scene's world, context and settings, the film buffer, the whole
// film as region, the generator seeded with seed.
struct MachineContext
{
	MachineContext(Scene& scene, SampleBuffer& buffer, bool occlusion_shadows, unsigned int seed = 3)
	    : scatter(scene.world->getMaxNumScatterSamplesRequired())
	    , rng(seed)
	    , sobol(0xFFFFFFFFu, 32, rng)
	    , c{buffer,
	        scatter,
	        1.0f,
	        sobol,
	        rng,
	        *scene.world,
	        whole_film,
	        1.0f,
	        scene.context,
	        scene.settings,
	        scene.world->getNumLayers(),
	        occlusion_shadows}
	{
	}
	std::vector<float> scatter;
	MTwister rng;
	SobolSequence sobol;
	PathTracerMachine::Context c;
};

// The CPU tracer over a world's objects, shut down at the end.
struct TracerOver
{
	explicit TracerOver(const World& world)
	{
		SilentOutput out;
		tracer.init(std::vector<ObjectInterface*>(world.objects.begin(), world.objects.end()), out, -1);
	}
	~TracerOver() { tracer.shutdown(); }
	CPUBatchedRayTracer tracer;
};

// Steps num machines pass by pass while more(finished samples so far) holds, each step of every machine
// followed by the trace of their slots through tree and then by after_pass(); returns the samples the steps
// finished.
template <class More, class AfterPass>
unsigned int runMachines(const PathTracerMachine::Context& c, const qz::ObjectTree& tree, int num, More more,
                         AfterPass after_pass)
{
	unsigned int finished = 0;
	std::vector<PathTracerMachine> machines(num);
	std::vector<BatchedRayTracerRay> rays(2 * num, BatchedRayTracerRay::dummy());
	std::vector<BatchedRayTracerResult> results(2 * num);
	while(more(finished))
	{
		for(int k = 0; k < num; ++k)
		{
			BatchedRayTracerRay out[2];
			uint32_t n = 0;
			double ta, tb;
			finished += machines[k].step(c, rays.data(), results.data(), 2 * k, out, n, ta, tb);
			rays[2 * k] = n > 0 ? out[0] : BatchedRayTracerRay::dummy();
			rays[2 * k + 1] = n > 1 ? out[1] : BatchedRayTracerRay::dummy();
		}
		for(int i = 0; i < 2 * num; ++i)
			CPUBatchedRayTracer::traceRay(tree, c.context, rays[i], results[i]);
		after_pass();
	}
	return finished;
}

// Steps num machines `steps` times on c, each step followed by the trace of their slots through tree; returns
// the samples the steps finished.
inline unsigned int stepMachines(const PathTracerMachine::Context& c, const qz::ObjectTree& tree, int num, int steps)
{
	int s = 0;
	return runMachines(
	    c, tree, num, [&](unsigned int) { return s++ < steps; }, [] {});
}

} // namespace testscenes
