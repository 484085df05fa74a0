#pragma once

#include "utils/SSE.h"

#include <cassert>
#include <utility>

// Counted pointer, as Reference, to a T derived from RefCounted that its owner placement-constructed in storage
// from SSE::alignedMalloc with the given alignment. The release of the last count runs the destructor (virtual)
// and gives the storage back with SSE::alignedFree.
template <class T, unsigned alignment>
class AlignedRef
{
public:
	AlignedRef()
	    : ob(nullptr)
	{
	}
	AlignedRef(T* ob_)
	    : ob(ob_)
	{
		if(ob)
			ob->incRefCount();
	}
	AlignedRef(const AlignedRef& other)
	    : ob(other.ob)
	{
		if(ob)
			ob->incRefCount();
	}
	// From an AlignedRef to a derived class.
	template <class S>
	AlignedRef(const AlignedRef<S, alignment>& other)
	    : ob(other.getPointer())
	{
		if(ob)
			ob->incRefCount();
	}
	AlignedRef(AlignedRef&& other) noexcept
	    : ob(other.ob)
	{
		other.ob = nullptr;
	}
	~AlignedRef() { release(); }

	AlignedRef& operator=(const AlignedRef& other)
	{
		T* const new_ob = other.ob;
		if(new_ob)
			new_ob->incRefCount();
		release();
		ob = new_ob;
		return *this;
	}
	AlignedRef& operator=(AlignedRef&& other) noexcept
	{
		if(this != &other)
		{
			release();
			ob = other.ob;
			other.ob = nullptr;
		}
		return *this;
	}

	T* operator->() const
	{
		assert(ob);
		return ob;
	}
	T& operator*() const
	{
		assert(ob);
		return *ob;
	}
	T* getPointer() const { return ob; }
	bool isNull() const { return ob == nullptr; }
	bool nonNull() const { return ob != nullptr; }

	bool operator==(const AlignedRef& b) const { return ob == b.ob; }
	bool operator!=(const AlignedRef& b) const { return ob != b.ob; }

private:
	void release()
	{
		if(ob && ob->decRefCount() == 0)
		{
			// The storage starts at the complete object, which a base-class pointer need not point to.
			void* const storage = dynamic_cast<void*>(ob);
			ob->~T();
			SSE::alignedFree(storage);
		}
		ob = nullptr;
	}

	T* ob;
};
