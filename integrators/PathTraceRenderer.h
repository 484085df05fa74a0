#pragma once

#include "graphics/SampleBuffer.h"
#include "integrators/ContributionSplat.h"
#include "integrators/PathBuilder.h"
#include "integrators/PathSampler.h"
#include "spectral/SampleServer.h"
#include "utils/Rect2.h"

#include <memory>
#include <string>
#include <vector>

class MasterBuffer;
class MTwister;
class RendererSettings;
class SobolSequence;
class ThreadContext;
class World;

// Plain Monte Carlo: each run draws a fresh Sobol sample vector, builds one path (bidirectional or
// unidirectional, as the settings say) and sends its finite splats to the film through a 2048-sample
// buffer. Samples still buffered when the sampler is destroyed are splatted; reset discards them.
// The phase times are estimates: one run in TIMED_RUN_INTERVAL reads the clock, and counts for all of them.
class PathTraceRenderer final : public PathSampler
{
public:
	PathTraceRenderer(ThreadContext& context, const World& world, MTwister& rng, ILLUMINATION_TYPE illumination_type,
	                  const Rect2<double>& region, const RendererSettings& settings, MasterBuffer& master_buffer,
	                  double shutter_start, double shutter_end);
	~PathTraceRenderer() override;

	unsigned int run(double scale) override;
	void reset() override;
	std::string getStats(double a, double b) const override;
	void resetStats() override;

	const SampleBuffer& getFilmBuffer() const { return film_buffer; }
	PathBuilder& getBuilder() { return *builder; }

private:
	SampleBuffer film_buffer;
	std::unique_ptr<PathBuilder> builder;
	const World& world;
	MTwister& rng;
	std::unique_ptr<SobolSequence> generator;
	SampleServer samples;
	std::vector<ContributionSplat> splats;
	ILLUMINATION_TYPE illumination_type;
	const RendererSettings& settings;
	double sample_init_time;
	double path_building_time;
	double splatting_time;
	unsigned int runs_until_timed;
	static constexpr unsigned int TIMED_RUN_INTERVAL = 64;
};
