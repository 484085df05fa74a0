#pragma once

#include <cstddef>

// Aligned storage for SIMD data.
// alignedMalloc returns a block of `size` bytes whose address is a multiple of `alignment` (a power of two);
// the block must be released with alignedFree, never with free(), and vice versa. Exhaustion throws
// std::bad_alloc. alignedFree ignores a null pointer.
namespace SSE
{

void* alignedMalloc(size_t size, size_t alignment);
void alignedFree(void* p);

// The same operations under a second name.
void* myAlignedMalloc(size_t size, size_t alignment);
void myAlignedFree(void* p);

} // namespace SSE
