/*
 * Renders by independent paths: each run draws a fresh sample vector from the generator, has the
 * builder trace it into splats, and stores the scaled splats in a film buffer. The buffer is
 * flushed when it fills, so results reach the master film in batches. The vectors of samples and
 * splats are members reused by successive runs. Stage timings are estimated from a subset of runs.
 */
#include "integrators/PathTraceRenderer.h"

#include "geometry/RendererSettings.h"
#include "graphics/Splatter.h"
#include "integrators/MLTPathTracer.h"
#include "integrators/MultiBidirectionalPathTracer.h"
#include "spectral/SobolSequence.h"
#include "utils/Clock.h"
#include "utils/StringUtils.h"

#include <cmath>

PathTraceRenderer::PathTraceRenderer(ThreadContext& context, const World& world_, MTwister& rng_,
                                     ILLUMINATION_TYPE illumination_type_, const Rect2<double>& region,
                                     const RendererSettings& settings_, MasterBuffer& master_buffer,
                                     double shutter_start, double shutter_end)
    : film_buffer(2048, master_buffer, settings_.splat_filter.getPointer())
    , world(world_)
    , rng(rng_)
    , illumination_type(illumination_type_)
    , settings(settings_)
    , sample_init_time(0)
    , path_building_time(0)
    , splatting_time(0)
    , runs_until_timed(0)
{
	// The choice is made once here, while run passes the same setting to the generator each time,
	// so the two must stay in agreement.
	if(settings.bidirectional)
		builder = std::make_unique<MultiBidirectionalPathTracer>(context, world, rng, illumination_type, region,
		                                                         settings, shutter_start, shutter_end);
	else
		builder = std::make_unique<MLTPathTracer>(context, world, rng, illumination_type, region, settings,
		                                          shutter_start, shutter_end);
	generator = std::make_unique<SobolSequence>(0xFFFFFFFFu, 32, rng);
}

PathTraceRenderer::~PathTraceRenderer() {}

unsigned int PathTraceRenderer::run(double scale)
{
	// A clock read costs about as much as a tenth of a path: time only one run in TIMED_RUN_INTERVAL.
	const bool timed = runs_until_timed == 0;
	// With an interval of 4, say, a timed run sets the counter to 3, and the next three runs count
	// it down to 0.
	runs_until_timed = timed ? TIMED_RUN_INTERVAL - 1 : runs_until_timed - 1;
	const double weight = (double)TIMED_RUN_INTERVAL;
	const double t0 = timed ? getCurTimeRealSec() : 0.0;
	generator->initSamples(samples, settings.bidirectional, 0);
	const double t1 = timed ? getCurTimeRealSec() : 0.0;
	// Untimed runs add zero; a timed one is multiplied up to stand for the runs skipped.
	sample_init_time += (t1 - t0) * weight;

	const bool ok = builder->buildPathForSamples(samples, splats);
	const double t2 = timed ? getCurTimeRealSec() : 0.0;
	path_building_time += (t2 - t1) * weight;
	// A path without splats still counts as one sample taken.
	if(!ok)
		return 1;

	const float fscale = (float)scale;
	for(ContributionSplat& s : splats)
	{
		if(settings.render_foreground_alpha)
		{
			s.X = s.foreground ? 1.0f : 0.0f;
			s.Y = s.foreground ? 0.0f : 1.0f;
			s.Z = 0.0f;
		}
		// One NaN or infinity would spoil any film sum it entered, so only that splat is dropped.
		if(!std::isfinite((double)s.X) || !std::isfinite((double)s.Y) || !std::isfinite((double)s.Z))
			continue;
		// Checked per splat, since one path can yield several.
		if(film_buffer.full())
			film_buffer.flushSamples(*settings.splat_filter);
		Sample& out = film_buffer.samples[film_buffer.num_samples++];
		out.X = fscale * s.X;
		out.Y = fscale * s.Y;
		out.Z = fscale * s.Z;
		out.x = s.x;
		out.y = s.y;
		out.layer = (uint32_t)s.layer;
	}
	if(timed)
		splatting_time += (getCurTimeRealSec() - t2) * weight;
	return 1;
}

void PathTraceRenderer::reset()
{
	film_buffer.clear();
	generator->reset();
}

std::string PathTraceRenderer::getStats(double a, double b) const
{
	return "   sample_init:           " + doubleToString(sample_init_time / a, 5) + "\n" +
	       "   splatting_time:        " + doubleToString(splatting_time / a, 5) + "\n" +
	       "   path_building:         " + doubleToString(path_building_time / a, 5) + "\n" + builder->getStats(a, b);
}

void PathTraceRenderer::resetStats()
{
	// The timing countdown is left running.
	sample_init_time = path_building_time = splatting_time = 0;
	builder->resetStats();
}
