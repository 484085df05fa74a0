#pragma once

#include "integrators/PathSampler.h"
#include "utils/Rect2.h"

#include <memory>
#include <string>

class MasterBuffer;
class MetropolisRenderer;
class MTwister;
class PathTraceRenderer;
class RendererSettings;
class StopQuery;
class ThreadContext;
class World;

// Splits the light by path length: a path-trace sampler takes the direct part (illumination type 1), a
// Metropolis sampler the indirect part (type 2). One run advances both and counts as one sample. The stop
// query (if given) can end the Metropolis sampler's warm-up early.
class HybridRenderer final : public PathSampler
{
public:
	HybridRenderer(ThreadContext& context, const World& world, MTwister& rng, const Rect2<double>& region,
	               const RendererSettings& settings, MasterBuffer& master_buffer, double shutter_start,
	               double shutter_end, const StopQuery* stop = nullptr);
	~HybridRenderer() override;

	unsigned int run(double scale) override;
	std::string getStats(double a, double b) const override;
	void resetStats() override;

private:
	std::unique_ptr<PathTraceRenderer> path_tracer;
	std::unique_ptr<MetropolisRenderer> metropolis;
};
