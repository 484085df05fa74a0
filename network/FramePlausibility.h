#pragma once

#include "graphics/Image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the frames of one connection may claim, judged against what that connection has sent before
// and the film they are merged into. Slaves are trusted peers: these checks stop accidents and gross
// abuse, not a determined liar.
// - Samples: the connection's total may not exceed what its time in the render phase (plus 1 s)
//   could give at MAX_SAMPLES_PER_CORE_SECOND on MAX_SLAVE_CORES cores. Once it has a rate (the most
//   samples per second of its merged frames after the first, each over at least 1 s), a frame may
//   claim at most RATE_FACTOR times that rate over its own interval (at least 1 s).
// - Values: once the film holds a sample per pixel and light, the connection's luminance per sample
//   (this frame included; per pixel while it has fewer samples than pixels) may not exceed the film's
//   by more than VALUE_FACTOR, nor fall below it by as much once it holds a sample per pixel.
// Times are seconds on one clock; the first frame's interval starts with the render phase.
class FramePlausibility
{
public:
	static constexpr double MAX_SAMPLES_PER_CORE_SECOND = 1e7;
	static constexpr double MAX_SLAVE_CORES = 1024;
	static constexpr double RATE_FACTOR = 16;
	static constexpr double VALUE_FACTOR = 1000;

	explicit FramePlausibility(double render_phase_start);

	// Why a frame that started arriving at time now cannot hold this many samples, or "".
	std::string samplesProblem(uint64_t samples, double now) const;
	// Why a frame whose luminance sums to frame_luminance cannot hold this many samples, given the
	// film's luminance sum and sample count over num_pixels pixels per layer, or "".
	std::string valuesProblem(double frame_luminance, uint64_t samples, double film_luminance, double film_samples,
	                          size_t num_pixels) const;

	// A frame that started arriving at time now: merged (its samples and luminance count from now on)
	// or not. Every frame starts the next one's interval.
	void frameDone(bool merged, uint64_t samples, double luminance, double now);

	// The sum of the Y values of every pixel of every layer.
	static double luminance(const std::vector<Image>& layers);

private:
	double render_phase_start;
	double previous_frame;
	unsigned int frames_done;
	double total_samples;   // of the merged frames
	double total_luminance; // of the merged frames
	double max_rate;        // samples per second, 0 while unknown
};
