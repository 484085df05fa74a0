/*
 * Batches samples without locking and takes the shared mutex once per flush, while the layers are
 * written.
 */
#include "graphics/SampleBuffer.h"

#include "graphics/MasterBuffer.h"
#include "graphics/Splatter.h"
#include "utils/Lock.h"

#include <cstdlib>
#include <new>

SampleBuffer::SampleBuffer(unsigned int capacity_, MasterBuffer& master_buffer_, const Splatter* final_splatter)
    : samples(nullptr)
    , num_samples(0)
    , capacity(capacity_)
    , master_buffer(master_buffer_)
    , last_splatter(final_splatter)
{
	// aligned_alloc wants a multiple of the alignment: 3 samples, 72 bytes, become 80.
	const size_t bytes = ((size_t)capacity * sizeof(Sample) + 15) / 16 * 16;
	samples = static_cast<Sample*>(std::aligned_alloc(16, bytes == 0 ? 16 : bytes));
	if(!samples)
		throw std::bad_alloc();
}

SampleBuffer::~SampleBuffer()
{
	// Must precede the free, since flushing reads the samples.
	if(num_samples > 0 && last_splatter)
		flushSamples(*last_splatter);
	std::free(samples);
}

void SampleBuffer::flushSamples(const Splatter& splatter)
{
	last_splatter = &splatter;
	{
		Lock lock(master_buffer.mutex);
		splatter.splatSamples(samples, num_samples, master_buffer.layers);
	}
	// Reached only if splatting did not throw.
	num_samples = 0;
}
