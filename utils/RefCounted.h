#pragma once

#include <cstdint>

// Base of reference-counted classes, held through Reference or AlignedRef.
// The count is a plain integer (neither atomic nor locked): it may be changed by one thread at a time.
// A copy of an object starts with its own count of 0; assignment leaves the count alone.
class RefCounted
{
public:
	RefCounted()
	    : refcount(0)
	{
	}
	RefCounted(const RefCounted&)
	    : refcount(0)
	{
	}
	RefCounted& operator=(const RefCounted&) { return *this; }
	virtual ~RefCounted() {}

	void incRefCount() const { ++refcount; }
	// Returns the count after the decrement.
	int32_t decRefCount() const { return --refcount; }
	int32_t getRefCount() const { return refcount; }

private:
	mutable int32_t refcount;
};
