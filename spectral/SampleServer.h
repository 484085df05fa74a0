#pragma once

#include "spectral/MutationOwner.h"

#include <cstdint>

class MTwister;

// The primary sample vector of one path. A sample generator writes the leading entries;
// entries read beyond them are drawn on demand, in index order. With a Metropolis owner every
// entry carries the step at which it was last brought up to date, and a stale entry is redrawn
// (stamped before the last large step, or more than 1000 steps behind) or has the missed
// mutations replayed. One render thread only.
class SampleServer
{
public:
	struct Entry
	{
		float value;
		uint64_t stamp;
	};

	SampleServer();
	// Copies the valid entries and the owner; capacity = other's count (no allocation for 0).
	SampleServer(const SampleServer& other);
	SampleServer& operator=(const SampleServer& other);
	~SampleServer();

	void setOwner(MutationOwner* owner_) { owner = owner_; }
	MutationOwner* getOwner() const { return owner; }

	// Entry i, brought up to date first; entries up to i are appended when missing.
	float getSample(unsigned int i, MTwister& rng)
	{
		if(i < count && !owner)
			return entries[i].value;
		return getSampleSlow(i, rng);
	}

	void clear() { count = 0; }
	void debugPrint() const;

	// For sample generators: sets the count, growing the capacity to
	// max(n, capacity + capacity / 2) when too small; the caller then writes the entries.
	void setCount(unsigned int n);
	Entry* getEntries() { return entries; }
	const Entry* getEntries() const { return entries; }
	unsigned int getCount() const { return count; }
	unsigned int getCapacity() const { return capacity; }

private:
	float getSampleSlow(unsigned int i, MTwister& rng);
	void grow(unsigned int min_capacity);
	float updateStale(Entry& e, MTwister& rng);

	MutationOwner* owner;
	Entry* entries;
	unsigned int count;
	unsigned int capacity;
};
