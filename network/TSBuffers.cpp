#include "network/TSBuffers.h"

#include "utils/Lock.h"
#include "utils/MySocket.h"
#include "utils/SocketShouldAbortCallback.h"

#include <algorithm>
#include <cassert>

TSBuffers::TSBuffers(unsigned int max_frames_)
    : max_frames(std::max(1u, max_frames_))
    , taken(max_frames, false)
    , bytes_held(0)
    , peak_bytes_held(0)
    , num_waiting(0)
{
	for(unsigned int i = 0; i < max_frames; ++i)
		slots.push_back(std::make_unique<std::vector<Image>>());
}

TSBuffers::~TSBuffers() {}

std::vector<Image>& TSBuffers::acquire(uint64_t layers, uint32_t width, uint32_t height,
                                       SocketShouldAbortCallback& abort)
{
	Lock lock(mutex);
	while(true)
	{
		for(unsigned int i = 0; i < max_frames; ++i)
		{
			if(taken[i])
				continue;
			std::vector<Image>& buffer = *slots[i];
			buffer.resize((size_t)layers); // may throw std::bad_alloc: nothing taken then
			for(Image& image : buffer)
				if(image.getWidth() != width || image.getHeight() != height)
					image.resize(width, height);
			taken[i] = true;
			for(const Image& image : buffer)
				bytes_held += image.getByteSize();
			peak_bytes_held = std::max(peak_bytes_held, bytes_held);
			return buffer;
		}
		if(abort.shouldAbort())
			throw AbortedMySocketExcep();
		++num_waiting;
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
		for(const Image& image : buffer)
			bytes_held -= image.getByteSize();
		std::vector<Image>().swap(buffer);
		taken[i] = false;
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
