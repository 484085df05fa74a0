#pragma once

#include "graphics/Image.h"
#include "utils/Condition.h"
#include "utils/Mutex.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class SocketShouldAbortCallback;

// The receive buffers of one listener, shared by its proxies: at most max_frames frames are received
// at once, so the master's memory for frames in flight is that many frames, whatever the number of
// slaves. A buffer is allocated on its first use and kept: the next frame of the same shape reuses
// its memory (allocated again in each proxy's own thread, freed buffers stayed with the allocator).
// A proxy takes a buffer when a frame's pixels start to arrive and gives it back once the frame is
// merged or dropped; while every buffer is taken it waits. A stalled or slow slave holds one
// buffer only, until its stall time-out or its frame's whole-frame time. Thread-safe.
class TSBuffers
{
public:
	explicit TSBuffers(unsigned int max_frames);
	~TSBuffers();

	// One layer image of width x height each, contents undefined. Waits while every buffer is taken,
	// asking abort every 0.1 s: AbortedMySocketExcep when it answers true. Give it back with release.
	std::vector<Image>& acquire(uint64_t layers, uint32_t width, uint32_t height, SocketShouldAbortCallback& abort);
	// Lets a waiting proxy have the buffer; its memory is kept.
	void release(std::vector<Image>& buffer);

	unsigned int maxFrames() const { return max_frames; }
	// Bytes of pixels allocated for the buffers; held by frames now, and the most ever held at once.
	size_t bytesAllocated();
	size_t bytesHeld();
	size_t peakBytesHeld();
	// Proxies waiting for a buffer now.
	unsigned int waiting();

private:
	static bool fits(const std::vector<Image>& buffer, uint64_t layers, uint32_t width, uint32_t height);
	static size_t byteSize(const std::vector<Image>& buffer);

	Mutex mutex;
	Condition freed;
	unsigned int max_frames;
	std::vector<std::unique_ptr<std::vector<Image>>> slots;
	std::vector<bool> taken;
	size_t bytes_allocated;
	size_t bytes_held;
	size_t peak_bytes_held;
	unsigned int num_waiting;
};
