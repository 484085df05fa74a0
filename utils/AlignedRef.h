#pragma once

#include "utils/CountedRef.h"
#include "utils/SSE.h"

struct DestroyAlignedObject
{
	template <class T>
	static void destroy(T* ob)
	{
		// The storage starts at the complete object, which a base-class pointer need not point to.
		void* const storage = dynamic_cast<void*>(ob);
		ob->~T();
		SSE::alignedFree(storage);
	}
};

// Counted pointer, as Reference, to a T derived from RefCounted that its owner placement-constructed in storage
// from SSE::alignedMalloc with the given alignment. The release of the last count runs the destructor (virtual)
// and gives the storage back with SSE::alignedFree.
template <class T, unsigned alignment>
class AlignedRef : public CountedRef<T, DestroyAlignedObject>
{
public:
	using CountedRef<T, DestroyAlignedObject>::CountedRef;
};
