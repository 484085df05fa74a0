#pragma once

#include "utils/SSE.h"

#include <new>
#include <utility>

// Constructs a T in 16-byte aligned storage (for AlignedRef and the objects the world frees with
// SSE::alignedFree); the storage is given back when the constructor throws.
template <class T, class... Args>
T* newAligned16(Args&&... args)
{
	void* mem = SSE::alignedMalloc(sizeof(T), 16);
	try
	{
		return new(mem) T(std::forward<Args>(args)...);
	}
	catch(...)
	{
		SSE::alignedFree(mem);
		throw;
	}
}
