#pragma once

#include "utils/CountedRef.h"

struct DeleteCountedObject
{
	template <class T>
	static void destroy(T* ob)
	{
		delete ob;
	}
};

// Intrusive counted pointer to a T derived from RefCounted; null allowed. A non-null Reference owns one count
// of its object, and the release of the last count deletes the object through its virtual destructor.
template <class T>
class Reference : public CountedRef<T, DeleteCountedObject>
{
public:
	using CountedRef<T, DeleteCountedObject>::CountedRef;
};
