#pragma once

#include "qt/interface/TavrinInterface.h"

// Holds at most one interface object by its reference count: taking an object counts it up,
// letting go counts it down and destroys the object at 0 (which joins its core thread).
class TavrinInterfaceHandle final
{
public:
	TavrinInterfaceHandle() = default;
	explicit TavrinInterfaceHandle(TavrinInterface* p) { assign(p); }
	~TavrinInterfaceHandle() { assign(nullptr); }

	TavrinInterfaceHandle(const TavrinInterfaceHandle&) = delete;
	TavrinInterfaceHandle& operator=(const TavrinInterfaceHandle&) = delete;

	void assign(TavrinInterface* p)
	{
		if(p == ob)
			return;
		TavrinInterface* old = ob;
		ob = p;
		if(ob)
			ob->incrRefCount();
		if(old)
		{
			old->decrRefCount();
			if(old->getRefCount() == 0)
				old->getDestroyInstanceProc()(old);
		}
	}
	void release() { assign(nullptr); }

	TavrinInterface* get() const { return ob; }
	TavrinInterface* operator->() const { return ob; }
	explicit operator bool() const { return ob != nullptr; }

private:
	TavrinInterface* ob = nullptr;
};
