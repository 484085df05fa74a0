/*
 * Accumulates image layers and a running sample total, and stamps the times at which samples first
 * arrive and the total reaches a limit. addImages and addStats raise the total before calling
 * noteSamplesAdded, because that method compares the new total with the limit. The public methods
 * here take the mutex themselves, while noteSamplesAdded relies on its caller's lock.
 */
#include "graphics/MasterBuffer.h"

#include "utils/Clock.h"
#include "utils/Lock.h"

#include <algorithm>
#include <limits>

MasterBuffer::MasterBuffer(unsigned int buffer_w, unsigned int buffer_h, unsigned int num_layers, unsigned int final_w,
                           unsigned int final_h)
    : num_samples(0)
    , sample_limit(std::numeric_limits<double>::infinity())
    , final_width(final_w)
    , final_height(final_h)
{
	Image zeroed(buffer_w, buffer_h);
	zeroed.zero();
	layers.assign(num_layers, zeroed);
}

MasterBuffer::~MasterBuffer() {}

void MasterBuffer::noteSamplesAdded(double samples)
{
	// A negative time means the event has not happened yet, so a stamp, once set, is not moved by
	// later batches.
	if(samples > 0 && watching_first_samples && first_samples_time < 0)
		first_samples_time = getCurTimeRealSec();
	if(limit_reached_time < 0 && num_samples >= sample_limit)
		limit_reached_time = getCurTimeRealSec();
}

void MasterBuffer::addImages(const std::vector<Image>& add, double samples)
{
	Lock lock(mutex);
	num_samples += samples;
	noteSamplesAdded(samples);
	const size_t n = std::min(add.size(), layers.size());
	for(size_t i = 0; i < n; ++i)
	{
		Image& dst = layers[i];
		const Image& src = add[i];
		if(src.getWidth() == dst.getWidth() && src.getHeight() == dst.getHeight())
		{
			const size_t num = dst.numPixels();
			Image::ColourType* d = dst.getData();
			const Image::ColourType* s = src.getData();
			for(size_t p = 0; p < num; ++p)
				d[p] += s[p];
		}
		else
		{
			// When sizes differ, only the overlap starting at pixel (0, 0) is added: a 100 x 80
			// source and a 120 x 50 layer share 100 x 50 pixels.
			const unsigned int w = std::min(src.getWidth(), dst.getWidth());
			const unsigned int h = std::min(src.getHeight(), dst.getHeight());
			for(unsigned int y = 0; y < h; ++y)
				for(unsigned int x = 0; x < w; ++x)
					dst.getPixel(x, y) += src.getPixel(x, y);
		}
	}
}

void MasterBuffer::addStats(double count)
{
	Lock lock(mutex);
	num_samples += count;
	noteSamplesAdded(count);
}

void MasterBuffer::zeroBuffers()
{
	Lock lock(mutex);
	for(Image& layer : layers)
		layer.zero();
}

void MasterBuffer::setSampleLimit(double limit)
{
	Lock lock(mutex);
	// Setting the same limit again keeps the time already stamped; a different limit discards it
	// and is judged against the current total.
	if(limit == sample_limit)
		return;
	sample_limit = limit;
	limit_reached_time = num_samples >= limit ? getCurTimeRealSec() : -1.0;
}

void MasterBuffer::watchFirstSamples()
{
	Lock lock(mutex);
	watching_first_samples = true;
	first_samples_time = -1.0;
}

double MasterBuffer::firstSamplesTime()
{
	Lock lock(mutex);
	return first_samples_time;
}

double MasterBuffer::limitReachedTime()
{
	Lock lock(mutex);
	return limit_reached_time;
}

double MasterBuffer::samplesBeforeLimit()
{
	Lock lock(mutex);
	return sample_limit - num_samples;
}
