#include "integrators/MetropolisRenderer.h"

#include "geometry/RendererSettings.h"
#include "graphics/Splatter.h"
#include "integrators/MLTPathTracer.h"
#include "integrators/MultiBidirectionalPathTracer.h"
#include "utils/ConPrint.h"
#include "utils/MTwister.h"
#include "utils/StopQuery.h"

#include <algorithm>
#include <cmath>
#include <utility>

MetropolisRenderer::MetropolisRenderer(ThreadContext& context_, const World& world_, MTwister& rng_,
                                       ILLUMINATION_TYPE illumination_type_, const Rect2<double>& region,
                                       const RendererSettings& settings_, MasterBuffer& master_buffer,
                                       double shutter_start, double shutter_end, const StopQuery* stop_)
    : step(0)
    , last_large_step(0)
    , illumination_type(illumination_type_)
    , luminance_sum(0)
    , large_step_count(0)
    , current_weight(0)
    , max_consec_rejections(settings_.max_num_consec_rejections)
    , consec_rejections(0)
    , context(context_)
    , world(world_)
    , rng(rng_)
    , film_buffer(2048, master_buffer, settings_.splat_filter.getPointer())
    , s1((float)settings_.max_change)
    , s2((float)(0.05 * settings_.max_change))
    , k((float)(-2.0 * std::log((double)(s1 / s2))))
    , settings(settings_)
    , last_scale(1.0)
    , stop(stop_)
{
	current = std::make_unique<RayPath>();
	proposal = std::make_unique<RayPath>();
	current->samples.setOwner(this);
	proposal->samples.setOwner(this);
	if(settings.bidirectional)
		builder = std::make_unique<MultiBidirectionalPathTracer>(context, world, rng, illumination_type, region,
		                                                         settings, shutter_start, shutter_end);
	else
		builder = std::make_unique<MLTPathTracer>(context, world, rng, illumination_type, region, settings,
		                                          shutter_start, shutter_end);

	conPrintStr("Doing initial warmup");
	const int n = settings.bidirectional ? 120000 : 400000;
	for(int i = 0; i < n; ++i)
	{
		if(i % 10000 == 0)
			conPrintStr(".");
		if((unsigned int)i % stop_check_interval == 0 && stop && stop->stopRequested())
		{
			current->splats.clear();
			conPrint("\nInitial warmup stopped.");
			return;
		}
		randomlyInitPath(*current);
	}
	randomlyValidInitCurrentPath();
	conPrint("\nDone initial warmup.");
}

MetropolisRenderer::~MetropolisRenderer()
{
	// The current path's accumulated weight belongs to the film; the buffer flushes itself.
	if(current_weight > 0)
		splatPath(*current, (float)(last_scale * current_weight));
}

void MetropolisRenderer::setCounters(uint64_t step_, uint64_t last_large_step_, uint64_t large_step_count_,
                                     double luminance_sum_)
{
	step = step_;
	last_large_step = last_large_step_;
	large_step_count = large_step_count_;
	luminance_sum = luminance_sum_;
}

float MetropolisRenderer::mutate(float v, float u) const
{
	float r;
	if(u < 0.5f)
		r = v + s1 * (float)std::exp((double)(k * u)) - s2;
	else
		r = v - s1 * (float)std::exp((double)(k * (u - 0.5f))) + s2;
	while(r < 0)
		r += 1;
	while(r >= 1)
		r -= 1;
	return r;
}

float MetropolisRenderer::pathI(const RayPath& path)
{
	float I = 0;
	for(const ContributionSplat& s : path.splats)
		I = std::max(I, 0.1f * s.X + 0.8f * s.Y + 0.1f * s.Z);
	return I;
}

double MetropolisRenderer::averagePathI() const
{
	return large_step_count == 0 ? 0.0 : luminance_sum / (double)large_step_count;
}

double MetropolisRenderer::getAcceptProb(const RayPath& cur, const RayPath& prop) const
{
	const float ic = pathI(cur);
	if(ic == 0)
		return 1.0;
	return std::min(1.0, (double)pathI(prop) / (double)ic);
}

bool MetropolisRenderer::evaluatePath(RayPath& path)
{
	return builder->buildPathForSamples(path.samples, path.splats);
}

bool MetropolisRenderer::randomlyInitPath(RayPath& path)
{
	step += 1;
	last_large_step = step;
	// A large step must not depend on the steps before it (a stratified batch served point by point would: each
	// point depends on those already served, and the chain follows that measurably; a light seen directly came
	// out too bright, the rest too dark). It starts from an empty vector, whose entries the builder draws fresh
	// as it reads.
	path.samples.clear();
	const bool ok = builder->buildPathForSamples(path.samples, path.splats);
	if(large_step_count < max_large_step_count)
	{
		const float I = pathI(path);
		if(ok && std::isfinite(I))
			luminance_sum += I;
		large_step_count += 1;
	}
	return ok;
}

bool MetropolisRenderer::randomlyValidInitCurrentPath()
{
	for(unsigned int attempt = 0; attempt < max_init_attempts; ++attempt)
	{
		if(attempt % stop_check_interval == 0 && stop && stop->stopRequested())
			break;
		if(randomlyInitPath(*current))
			return true;
	}
	// No light found: continue with a dark current path, which every proposal replaces (a = 1).
	current->splats.clear();
	return false;
}

bool MetropolisRenderer::sampleMutation(RayPath& cur, RayPath& prop)
{
	step += 1;
	const unsigned int n = cur.samples.getCount();
	prop.samples.setCount(n);
	{
		const SampleServer::Entry* src = cur.samples.getEntries();
		SampleServer::Entry* dst = prop.samples.getEntries();
		for(unsigned int i = 0; i < n; ++i)
		{
			const float u = rng.unitRandom();
			dst[i].value = mutate(src[i].value, u);
			dst[i].stamp = step;
		}
	}
	const bool ok = builder->buildPathForSamples(prop.samples, prop.splats);

	// Without this, a rejected proposal's new entries would be forgotten and drawn afresh by the next proposal,
	// while entries the current path holds unread (left by a longer path before it) keep moving: the chain then
	// proposes long paths from where long paths were accepted more often than from where they were not, and
	// stays in them too long.
	const unsigned int m = prop.samples.getCount();
	if(m > n)
	{
		cur.samples.setCount(m);
		SampleServer::Entry* back = cur.samples.getEntries();
		const SampleServer::Entry* fwd = prop.samples.getEntries();
		for(unsigned int i = n; i < m; ++i)
		{
			back[i].value = mutate(fwd[i].value, rng.unitRandom());
			back[i].stamp = fwd[i].stamp;
		}
	}
	return ok;
}

void MetropolisRenderer::splatPath(const RayPath& path, float w)
{
	for(const ContributionSplat& s : path.splats)
	{
		const float X = w * s.X, Y = w * s.Y, Z = w * s.Z;
		if(!std::isfinite((double)X) || !std::isfinite((double)Y) || !std::isfinite((double)Z))
			continue;
		if(film_buffer.full())
			film_buffer.flushSamples(*settings.splat_filter);
		Sample& out = film_buffer.samples[film_buffer.num_samples++];
		out.X = X;
		out.Y = Y;
		out.Z = Z;
		out.x = s.x;
		out.y = s.y;
		out.layer = (uint32_t)s.layer;
	}
}

unsigned int MetropolisRenderer::run(double scale)
{
	last_scale = scale;
	const float pL = (float)settings.large_mutation_prob;
	const bool large = rng.unitRandom() < pL;
	const bool ok = large ? randomlyInitPath(*proposal) : sampleMutation(*current, *proposal);

	const float In = pathI(*proposal);
	const float Ic = pathI(*current);
	const double a = Ic == 0 ? 1.0 : std::min(1.0, (double)In / (double)Ic);
	const double mean = averagePathI();
	// With no light seen by any large step yet, weights stay 0 (nothing to normalise by).
	const bool have_mean = mean > 0 && std::isfinite(mean);
	const double wc = have_mean ? (1.0 - a) / (Ic / mean + pL) : 0.0;
	const double wp = (ok && have_mean) ? ((large ? 1.0 : 0.0) + a) / (pL + In / mean) : 0.0;

	if(a > rng.unitRandom())
	{
		current_weight += wc;
		splatPath(*current, (float)(scale * current_weight));
		std::swap(current, proposal);
		current_weight = wp;
		consec_rejections = 0;
	}
	else
	{
		step -= 1;
		current_weight += wc;
		if(ok && wp > 0)
			splatPath(*proposal, (float)(wp * scale));
		consec_rejections += 1;
		if(consec_rejections >= max_consec_rejections)
		{
			// The stuck path's accumulated weight reaches the film before it is replaced.
			splatPath(*current, (float)(scale * current_weight));
			randomlyValidInitCurrentPath();
			consec_rejections = 0;
			current_weight = 0;
		}
	}
	return 1;
}

std::string MetropolisRenderer::getStats(double, double) const
{
	return "";
}

void MetropolisRenderer::resetStats() {}
