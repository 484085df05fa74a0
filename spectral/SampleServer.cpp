/*
 * Keeps a growable array of random numbers that is extended and refreshed as it is read.
 * getSampleSlow appends missing entries and, with an owner, passes existing ones to updateStale.
 * Both draw from the caller's rng, so the order of reads decides which entry gets which number.
 */
#include "spectral/SampleServer.h"

#include "utils/ConPrint.h"
#include "utils/MTwister.h"

#include <algorithm>
#include <cassert>
#include <utility>

SampleServer::SampleServer()
    : owner(nullptr)
    , entries(new Entry[4])
    , count(0)
    , capacity(4)
{
}

SampleServer::SampleServer(const SampleServer& other)
    : owner(other.owner)
    , entries(other.count > 0 ? new Entry[other.count] : nullptr)
    , count(other.count)
    , capacity(other.count)
{
	std::copy(other.entries, other.entries + count, entries);
}

SampleServer& SampleServer::operator=(const SampleServer& other)
{
	if(this != &other)
	{
		// Copying before swapping leaves this object unchanged if the allocation throws; the old
		// array is freed with the copy.
		SampleServer copy(other);
		std::swap(owner, copy.owner);
		std::swap(entries, copy.entries);
		std::swap(count, copy.count);
		std::swap(capacity, copy.capacity);
	}
	return *this;
}

SampleServer::~SampleServer()
{
	delete[] entries;
}

void SampleServer::grow(unsigned int min_capacity)
{
	// Growth by half adds nothing at capacity 0 or 1, so min_capacity guarantees room there; 4
	// grows to 6.
	const unsigned int new_capacity = std::max(min_capacity, capacity + capacity / 2);
	Entry* new_entries = new Entry[new_capacity];
	std::copy(entries, entries + count, new_entries);
	delete[] entries;
	entries = new_entries;
	capacity = new_capacity;
}

void SampleServer::setCount(unsigned int n)
{
	if(n > capacity)
		grow(n);
	count = n;
}

float SampleServer::updateStale(Entry& e, MTwister& rng)
{
	const uint64_t cur = owner->getCurrentStep();
	// Also keeps the unsigned subtraction below from wrapping.
	if(e.stamp >= cur)
		return e.value;
	const uint64_t behind = cur - e.stamp;
	// With stamp 7, current step 10 and the last large step at 5, three mutations are replayed,
	// one draw each; a large step at 8 would cause a single redraw.
	if(e.stamp < owner->getLastLargeStep() || behind > 1000)
		e.value = rng.unitRandom();
	else
		for(uint64_t k = 0; k < behind; ++k)
			e.value = owner->mutate(e.value, rng.unitRandom());
	e.stamp = cur;
	return e.value;
}

float SampleServer::getSampleSlow(unsigned int i, MTwister& rng)
{
	if(i < count)
		return owner ? updateStale(entries[i], rng) : entries[i].value;

	// New entries carry the current step, so no earlier mutations are replayed on them.
	const uint64_t stamp = owner ? owner->getCurrentStep() : 0;
	while(i >= count)
	{
		if(count == capacity)
			grow(count + 1);
		entries[count].value = rng.unitRandom();
		entries[count].stamp = stamp;
		++count;
	}
	return entries[i].value;
}

void SampleServer::debugPrint() const
{
	conPrint(std::string("metropolis_renderer != NULL") + ": " + (owner ? "1" : "0"));
	conPrint("");
}
