#pragma once

#include "graphics/SampleBuffer.h"
#include "integrators/PathBuilder.h"
#include "integrators/PathSampler.h"
#include "integrators/RayPath.h"
#include "spectral/MutationOwner.h"
#include "utils/Rect2.h"

#include <cstdint>
#include <memory>
#include <string>

class MasterBuffer;
class MTwister;
class RendererSettings;
class StopQuery;
class ThreadContext;
class World;

// Metropolis light transport in primary sample space: keeps a current path, proposes a large step (fresh
// independent uniform samples) or a small
// step (every sample moved slightly), accepts with min(1, I(new)/I(cur)) where I is the path's luminance, and
// splats both paths with expected-value weights normalised by the mean I of the large steps. The warm-up runs
// in the constructor and gives up on a scene that carries no light, continuing with a dark current path; it
// also ends early, leaving a dark current path, when the stop query (if given) asks to stop, as it does during
// every later search for a path that carries light. Samples still buffered, and the current path's pending
// weight, reach the film when the sampler is destroyed.
class MetropolisRenderer final : public PathSampler, public MutationOwner
{
public:
	MetropolisRenderer(ThreadContext& context, const World& world, MTwister& rng, ILLUMINATION_TYPE illumination_type,
	                   const Rect2<double>& region, const RendererSettings& settings, MasterBuffer& master_buffer,
	                   double shutter_start, double shutter_end, const StopQuery* stop = nullptr);
	~MetropolisRenderer() override;

	unsigned int run(double scale) override;
	std::string getStats(double a, double b) const override;
	void resetStats() override;

	// MutationOwner.
	uint64_t getCurrentStep() const override { return step; }
	uint64_t getLastLargeStep() const override { return last_large_step; }
	float mutate(float v, float u) const override;

	// A small step from current into proposal. Entries the proposal reads beyond the current path's vector are
	// drawn fresh, and the current path is given the values they were moved from (a step back from each, which
	// the symmetric move makes as likely as the step forward), so that both paths always hold the same
	// entries: the small step is then the symmetric move of the whole sample vector, whichever entries a path
	// reads.
	bool sampleMutation(RayPath& current, RayPath& proposal);
	bool randomlyInitPath(RayPath& path);
	// Large steps into the current path until one carries light, at most max_init_attempts of them.
	bool randomlyValidInitCurrentPath();
	bool evaluatePath(RayPath& path);
	static float pathI(const RayPath& path);
	double averagePathI() const;
	double getAcceptProb(const RayPath& current, const RayPath& proposal) const;

	// Bound on the large steps spent looking for a path that carries light.
	static constexpr unsigned int max_init_attempts = 1000000;
	// Large steps between two looks at the stop query.
	static constexpr unsigned int stop_check_interval = 64;
	static constexpr uint64_t max_large_step_count = 12800000;

	// State, for tests.
	uint64_t getLargeStepCount() const { return large_step_count; }
	double getLuminanceSum() const { return luminance_sum; }
	double getCurrentWeight() const { return current_weight; }
	int getConsecutiveRejections() const { return consec_rejections; }
	const RayPath& getCurrentPath() const { return *current; }
	const SampleBuffer& getFilmBuffer() const { return film_buffer; }
	void setCounters(uint64_t step_, uint64_t last_large_step_, uint64_t large_step_count_, double luminance_sum_);

private:
	void splatPath(const RayPath& path, float w);

	uint64_t step;
	uint64_t last_large_step;
	ILLUMINATION_TYPE illumination_type;
	double luminance_sum;
	uint64_t large_step_count;
	double current_weight;
	std::unique_ptr<RayPath> current;
	std::unique_ptr<RayPath> proposal;
	int max_consec_rejections;
	int consec_rejections;
	std::unique_ptr<PathBuilder> builder;
	ThreadContext& context;
	const World& world;
	MTwister& rng;
	SampleBuffer film_buffer;
	float s1;
	float s2;
	float k;
	const RendererSettings& settings;
	double last_scale;
	const StopQuery* stop;
};
