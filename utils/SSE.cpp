/*
 * Obtains aligned memory from malloc and gives it back through free. The allocator over-allocates,
 * moves up to an aligned address and stores the offset just below it, which the release reads to
 * recover malloc's pointer.
 */
#include "utils/SSE.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace SSE
{

// Layout: [block ... pad ... uint32 distance][result: size bytes ...], distance = result - block in (a, 2a].
void* alignedMalloc(size_t size, size_t alignment)
{
	assert(alignment != 0 && (alignment & (alignment - 1)) == 0 && alignment <= (size_t(1) << 30));
	const size_t a = alignment >= 4 ? alignment : 4;
	const size_t extra = 2 * a;
	if(size > SIZE_MAX - extra)
		throw std::bad_alloc();
	void* const block = std::malloc(size + extra);
	if(!block)
		throw std::bad_alloc();
	const uintptr_t block_addr = reinterpret_cast<uintptr_t>(block);
	// Rounding down and then adding 2a leaves more than a, so at least 4 bytes, for the stored
	// distance. With alignment 16 and a block address ending in hex 8, extra is 32 and distance
	// 24.
	const uintptr_t result_addr = (block_addr & ~static_cast<uintptr_t>(alignment - 1)) + extra;
	const uint32_t distance = static_cast<uint32_t>(result_addr - block_addr);
	char* const result = static_cast<char*>(block) + distance;
	std::memcpy(result - sizeof(uint32_t), &distance, sizeof(uint32_t));
	return result;
}

void alignedFree(void* p)
{
	if(!p)
		return;
	char* const result = static_cast<char*>(p);
	uint32_t distance;
	std::memcpy(&distance, result - sizeof(uint32_t), sizeof(uint32_t));
	std::free(result - distance);
}

void* myAlignedMalloc(size_t size, size_t alignment)
{
	return alignedMalloc(size, alignment);
}

void myAlignedFree(void* p)
{
	alignedFree(p);
}

} // namespace SSE
