#pragma once

#include "utils/ThreadMessage.h"

#include <cstdint>

// The render's statistics: total samples, render time in seconds (resumed time included) and
// samples per pixel.
class StatsMessage final : public ThreadMessage
{
public:
	StatsMessage(uint64_t total_samples_, double time_elapsed_, double samples_per_pixel_)
	    : total_samples(total_samples_)
	    , time_elapsed(time_elapsed_)
	    , samples_per_pixel(samples_per_pixel_)
	{
	}

	ThreadMessage* clone() const override { return new StatsMessage(total_samples, time_elapsed, samples_per_pixel); }

	uint64_t total_samples;
	double time_elapsed;
	double samples_per_pixel;
};
