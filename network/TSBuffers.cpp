/*
 * Hands out a fixed set of image buffers under one mutex. acquire looks for a free slot, reshapes
 * it if needed, marks it taken and returns a reference; release finds the slot again by address,
 * clears the mark and signals the condition that acquire waits on. The byte counters and taken
 * flags belong to the same state, so the getters lock too.
 */
#include "network/TSBuffers.h"

#include "utils/Lock.h"
#include "utils/MySocket.h"
#include "utils/SocketShouldAbortCallback.h"

#include <algorithm>
#include <cassert>
#include <new>

// A request for 0 buffers becomes 1, since acquire could otherwise never succeed. max_frames is
// declared before taken, so the raised value sizes it.
TSBuffers::TSBuffers(unsigned int max_frames_)
    : max_frames(std::max(1u, max_frames_))
    , taken(max_frames, false)
    , bytes_allocated(0)
    , bytes_held(0)
    , peak_bytes_held(0)
    , num_waiting(0)
{
	for(unsigned int i = 0; i < max_frames; ++i)
		slots.push_back(std::make_unique<std::vector<Image>>());
}

TSBuffers::~TSBuffers() {}

bool TSBuffers::fits(const std::vector<Image>& buffer, uint64_t layers, uint32_t width, uint32_t height)
{
	if(buffer.size() != layers)
		return false;
	for(const Image& image : buffer)
		if(image.getWidth() != width || image.getHeight() != height)
			return false;
	return true;
}

size_t TSBuffers::byteSize(const std::vector<Image>& buffer)
{
	size_t bytes = 0;
	for(const Image& image : buffer)
		bytes += image.getByteSize();
	return bytes;
}

std::vector<Image>& TSBuffers::acquire(uint64_t layers, uint32_t width, uint32_t height,
                                       SocketShouldAbortCallback& abort)
{
	Lock lock(mutex);
	while(true)
	{
		// A free buffer of the frame's shape (every frame of a render has the film's), else any free one.
		int free_slot = -1;
		// The first free slot is the fallback and a later one replaces it only if it fits: with 0
		// and 2 free and 2 fitting, 2 is chosen.
		for(unsigned int i = 0; i < max_frames; ++i)
			if(!taken[i] && (free_slot < 0 || fits(*slots[i], layers, width, height)))
				free_slot = (int)i;
		if(free_slot >= 0)
		{
			std::vector<Image>& buffer = *slots[free_slot];
			if(!fits(buffer, layers, width, height))
			{
				const size_t before = byteSize(buffer);
				try
				{
					buffer.resize((size_t)layers);
					for(Image& image : buffer)
						if(image.getWidth() != width || image.getHeight() != height)
							image.resize(width, height);
				}
				catch(const std::bad_alloc&) // nothing taken then
				{
					// A failed resize may have changed some images already, so the total is
					// recounted from what the buffer now holds. The slot was not marked yet and
					// stays free.
					bytes_allocated = bytes_allocated - before + byteSize(buffer);
					throw;
				}
				bytes_allocated = bytes_allocated - before + byteSize(buffer);
			}
			taken[free_slot] = true;
			bytes_held += byteSize(buffer);
			peak_bytes_held = std::max(peak_bytes_held, bytes_held);
			return buffer;
		}
		if(abort.shouldAbort())
			throw AbortedMySocketExcep();
		++num_waiting;
		// The time limit brings the loop back to abort even when nothing is released. Waking
		// reserves no slot, so the scan starts again.
		freed.wait(mutex, false, 0.1);
		--num_waiting;
	}
}

void TSBuffers::release(std::vector<Image>& buffer)
{
	Lock lock(mutex);
	for(unsigned int i = 0; i < max_frames; ++i)
	{
		if(slots[i].get() != &buffer)
			continue;
		assert(taken[i]);
		// The buffer must still have the shape acquire gave it, or this subtracts a different size
		// from the one added.
		bytes_held -= byteSize(buffer);
		taken[i] = false; // its memory is kept for the next frame
		freed.notify();
		return;
	}
	assert(false);
}

size_t TSBuffers::bytesHeld()
{
	Lock lock(mutex);
	return bytes_held;
}

size_t TSBuffers::bytesAllocated()
{
	Lock lock(mutex);
	return bytes_allocated;
}

size_t TSBuffers::peakBytesHeld()
{
	Lock lock(mutex);
	return peak_bytes_held;
}

unsigned int TSBuffers::waiting()
{
	Lock lock(mutex);
	return num_waiting;
}
