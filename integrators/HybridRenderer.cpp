/*
 * Runs two samplers in turn on the calling thread; they share one context, world, random generator
 * and master buffer, so the buffer gathers both parts of the light.
 */
#include "integrators/HybridRenderer.h"

#include "integrators/MetropolisRenderer.h"
#include "integrators/PathTraceRenderer.h"

HybridRenderer::HybridRenderer(ThreadContext& context, const World& world, MTwister& rng, const Rect2<double>& region,
                               const RendererSettings& settings, MasterBuffer& master_buffer, double shutter_start,
                               double shutter_end, const StopQuery* stop)
{
	path_tracer = std::make_unique<PathTraceRenderer>(context, world, rng, ILLUMINATION_DIRECT, region, settings,
	                                                  master_buffer, shutter_start, shutter_end);
	metropolis = std::make_unique<MetropolisRenderer>(context, world, rng, ILLUMINATION_INDIRECT, region, settings,
	                                                  master_buffer, shutter_start, shutter_end, stop);
}

HybridRenderer::~HybridRenderer() {}

unsigned int HybridRenderer::run(double scale)
{
	// Both parts get the same scale and their returned counts are dropped: adding them up would
	// count one sample of the whole light twice.
	path_tracer->run(scale);
	metropolis->run(scale);
	return 1;
}

std::string HybridRenderer::getStats(double, double) const
{
	return "";
}

void HybridRenderer::resetStats() {}
