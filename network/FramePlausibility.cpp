/*
 * Judges whether a slave's frame is believable, from running totals of one connection and the
 * film's own average. The two check methods are const and return a reason text, empty when nothing
 * is wrong; frameDone alone advances the state. It must therefore run after the checks of a frame,
 * or that frame would be counted twice.
 */
#include "network/FramePlausibility.h"

#include "utils/StringUtils.h"

#include <algorithm>

FramePlausibility::FramePlausibility(double render_phase_start_)
    : render_phase_start(render_phase_start_)
    , previous_frame(render_phase_start_)
    , frames_done(0)
    , total_samples(0)
    , total_luminance(0)
    , max_rate(0)
{
}

std::string FramePlausibility::samplesProblem(uint64_t samples, double now) const
{
	const double claimed = (double)samples;
	// The added second leaves room for a frame at the very start: at 0 s elapsed the limit is 1e7
	// * 1024 * 1 = 1.024e10 samples.
	const double elapsed = std::max(0.0, now - render_phase_start) + 1.0;
	const double most = MAX_SAMPLES_PER_CORE_SECOND * MAX_SLAVE_CORES * elapsed;
	if(total_samples + claimed > most)
		return "its " + toString(samples) + " samples exceed what " + toString((uint64_t)MAX_SLAVE_CORES) +
		       " cores could render at " + doubleToStringScientific(MAX_SAMPLES_PER_CORE_SECOND, 0) +
		       " samples per second since the slave started";
	// With a highest rate of 1000 samples per second, a frame 5 s after the last may claim 16 *
	// 1000 * 5 = 80000.
	const double interval = std::max(1.0, now - previous_frame);
	if(max_rate > 0 && claimed > RATE_FACTOR * max_rate * interval)
		return "its " + toString(samples) + " samples exceed " + doubleToString(RATE_FACTOR, 0) +
		       " times the slave's highest rate so far (" + doubleToString(max_rate, 0) + " samples per second)";
	return "";
}

std::string FramePlausibility::valuesProblem(double frame_luminance, uint64_t samples, double film_luminance,
                                             double film_samples, size_t num_pixels) const
{
	const double pixels = (double)std::max<size_t>(num_pixels, 1);
	if(film_samples < pixels || !(film_luminance > 0))
		return ""; // no reference yet
	const double reference = film_luminance / film_samples;
	const double n = total_samples + (double)samples;
	// Dividing by at least the pixel count keeps a few bright samples from looking like a huge
	// average: 10 samples over 100 pixels are divided by 100.
	const double per_sample = (total_luminance + frame_luminance) / std::max(n, pixels);
	if(per_sample > VALUE_FACTOR * reference)
		return "its values are far too large for its " + toString(samples) + " samples";
	if(n >= pixels && per_sample < reference / VALUE_FACTOR)
		return "its values are far too small for its " + toString(samples) + " samples";
	return "";
}

void FramePlausibility::frameDone(bool merged, uint64_t samples, double luminance, double now)
{
	if(merged)
	{
		// The first frame sets no rate, even when it was not merged, so the rate check stays off
		// until a later frame is merged.
		if(frames_done > 0)
			max_rate = std::max(max_rate, (double)samples / std::max(1.0, now - previous_frame));
		total_samples += (double)samples;
		total_luminance += luminance;
	}
	previous_frame = now;
	++frames_done;
}

double FramePlausibility::luminance(const std::vector<Image>& layers)
{
	double sum = 0;
	for(const Image& layer : layers)
	{
		const float* v = (const float*)layer.getData();
		const size_t n = layer.numPixels();
		// Pixels are three floats each, and index 1 of each triple is summed.
		for(size_t i = 0; i < n; ++i)
			sum += v[i * 3 + 1];
	}
	return sum;
}
