// Progress, statistics and halting of a running render.
#include "graphics/MasterBuffer.h"
#include "render/HaltRequested.h"
#include "render/RenderControlMessage.h"
#include "render/TavrinDriver.h"
#include "render/TavrinDriverExcep.h"
#include "utils/Clock.h"
#include "utils/Lock.h"
#include "utils/StringUtils.h"
#include "utils/ThreadMessageSink.h"

#include <algorithm>
#include <limits>
#include <new>

namespace
{

double sampleTotal(MasterBuffer& film)
{
	Lock lock(film.getMutex());
	return film.getNumSamples();
}

} // namespace

double TavrinDriver::totalRenderTime() const
{
	return render_timer.getSecondsElapsed() + previous_render_time;
}

double TavrinDriver::samplesPerPixel(double num_samples) const
{
	return num_samples / ((double)settings.width * (double)settings.height);
}

bool TavrinDriver::mainThink()
{
	if(!film)
		return false;
	try
	{
		if(progress_timer.getSecondsElapsed() > 10.0)
		{
			print("------------------------------------------------");
			print("Total render time elapsed: " + humanReadableDuration((int)totalRenderTime()));
			printSamplesPerSec();
			progress_timer.reset();
		}

		if(save_timer.getSecondsElapsed() > settings.image_save_period)
		{
			saveImages();
			save_timer.reset();
		}

		// The render threads end themselves at the halt's sample count; this pass then notices the halt.
		const double sample_limit =
		    settings.halt_samples_per_pixel > 0
		        ? settings.halt_samples_per_pixel * (double)settings.width * (double)settings.height
		        : std::numeric_limits<double>::infinity();
		film->setSampleLimit(sample_limit);

		// The halt time counts from the moment the film got its first samples, which this pass may see late.
		const double total = sampleTotal(*film);
		if(sampling_start_time < 0)
		{
			const double first = film->firstSamplesTime();
			if(first >= 0 || total > samples_at_render_start)
			{
				const double late = first >= 0 ? std::max(0.0, getCurTimeRealSec() - first) : 0.0;
				sampling_start_time = std::max(0.0, render_timer.getSecondsElapsed() - late);
				if(settings.halt_time > 0)
					print("First samples after " + doubleToString(sampling_start_time, 3) +
					      " s of preparation: the halt time counts from here.");
			}
		}

		if(settings.halt_time > 0 && sampling_start_time >= 0 &&
		   render_timer.getSecondsElapsed() - sampling_start_time > settings.halt_time)
		{
			// The render time ends here, not when the threads have been joined and the pictures saved.
			render_timer.pause();
			print("Halt time reached, quitting...");
			final_save_requested = true;
			sink->handleMessage(new HaltRequested());
			return true;
		}

		if(total >= sample_limit)
		{
			// The render time ends when the film reached the count, not when this poll saw it.
			const double reached = film->limitReachedTime();
			render_timer.pauseAt(reached >= 0 ? reached : getCurTimeRealSec());
			print("Halt samples per pixel reached, quitting...");
			final_save_requested = true;
			sink->handleMessage(new HaltRequested());
			return true;
		}
	}
	catch(const std::bad_alloc&)
	{
		throw TavrinDriverExcep("Memory allocation failure.");
	}
	return false;
}

double TavrinDriver::secondsToNextThink() const
{
	if(!film || !(settings.halt_time > 0) || render_timer.isPaused())
		return 1.0;
	// Before the first samples, often enough that a short halt time is not overrun when they come.
	if(sampling_start_time < 0)
		return std::min(1.0, std::max(0.05, settings.halt_time / 4));
	return std::max(0.0, std::min(1.0, settings.halt_time - (render_timer.getSecondsElapsed() - sampling_start_time)));
}

void TavrinDriver::stop()
{
	print("Stop requested, quitting...");
	final_save_requested = true;
}

void TavrinDriver::haltTimeCountsFromNow()
{
	if(sampling_start_time < 0)
		sampling_start_time = render_timer.getSecondsElapsed();
}

void TavrinDriver::saveFinalPicturesNow()
{
	final_save_requested = true;
	finishRender();
}

void TavrinDriver::getStats(uint64_t& total_samples, double& time_elapsed, double& samples_per_pixel) const
{
	time_elapsed = totalRenderTime();
	if(!film)
	{
		total_samples = 0;
		samples_per_pixel = 0.0;
		return;
	}
	total_samples = (uint64_t)sampleTotal(*film);
	samples_per_pixel = samplesPerPixel((double)total_samples);
}

void TavrinDriver::printSamplesPerSec()
{
	const double total = sampleTotal(*film);
	const double t = totalRenderTime();
	print("Done " + toString((unsigned long long)(total / 1000)) + "k samples (" +
	      doubleToString(samplesPerPixel(total), 5) + " samples per pixel) ");
	// No rate before the first sample (or the first instant).
	if(!(total > 0) || !(t > 0))
		return;
	const double rate = total / t;
	print(doubleToString(rate, 5) + " samples / second (" + doubleToString(1e6 / rate, 5) + " micro-seconds / sample)");
}

void TavrinDriver::respondToRenderControlMessage(const RenderControlMessage& msg)
{
	if(msg.code == 0)
		render_timer.pause();
	else if(msg.code == 3)
		render_timer.unpause();
}
