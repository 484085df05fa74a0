#pragma once

#include "graphics/Sample.h"

#include <cstddef>

class MasterBuffer;
class Splatter;

// A render thread's fixed-capacity batch of film samples bound to the MasterBuffer.
// Samplers append records to samples[num_samples++] directly and call flushSamples once
// num_samples >= capacity. Samples still held when the buffer is destroyed are splatted through
// the last splatter it was given (in the constructor or by flushSamples), so a thread that ends
// loses nothing; that splatter must outlive the buffer. One thread at a time.
class SampleBuffer
{
public:
	SampleBuffer(unsigned int capacity, MasterBuffer& master_buffer, const Splatter* final_splatter = nullptr);
	~SampleBuffer();

	SampleBuffer(const SampleBuffer&) = delete;
	SampleBuffer& operator=(const SampleBuffer&) = delete;

	// Under the master buffer's mutex: splats all held samples into its layers; the count becomes 0.
	void flushSamples(const Splatter& splatter);
	// Drops the held samples without splatting.
	void clear() { num_samples = 0; }

	bool full() const { return num_samples >= capacity; }

	Sample* samples; // 16-byte aligned, capacity records
	unsigned int num_samples;
	unsigned int capacity;
	MasterBuffer& master_buffer;

private:
	const Splatter* last_splatter;
};
