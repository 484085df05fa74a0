/*
 * Picks the heap or a private mapping by the same size and pooled test in both functions, so
 * release needs the exact byte count and flag given to allocate.
 */
#include "geometry/BuildList.h"

#include <sys/mman.h>

namespace qz
{

namespace BuildStorage
{

void* allocate(size_t bytes, bool pooled)
{
	if(pooled || bytes < LARGE_BYTES)
		return SSE::alignedMalloc(bytes == 0 ? 1 : bytes, 16);
	void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if(p == MAP_FAILED)
		throw std::bad_alloc();
	return p;
}

void release(void* p, size_t bytes, bool pooled)
{
	if(pooled || bytes < LARGE_BYTES)
		SSE::alignedFree(p);
	else
		munmap(p, bytes);
}

} // namespace BuildStorage

} // namespace qz
