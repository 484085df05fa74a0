#pragma once

#include <cassert>
#include <utility>

// Intrusive counted pointer to a T derived from RefCounted; null allowed. A non-null Reference owns one count
// of its object, and the release of the last count deletes the object through its virtual destructor.
template <class T>
class Reference
{
public:
	Reference()
	    : ob(nullptr)
	{
	}
	Reference(T* ob_)
	    : ob(ob_)
	{
		if(ob)
			ob->incRefCount();
	}
	Reference(const Reference& other)
	    : ob(other.ob)
	{
		if(ob)
			ob->incRefCount();
	}
	// From a Reference to a derived class.
	template <class S>
	Reference(const Reference<S>& other)
	    : ob(other.getPointer())
	{
		if(ob)
			ob->incRefCount();
	}
	Reference(Reference&& other) noexcept
	    : ob(other.ob)
	{
		other.ob = nullptr;
	}
	~Reference() { release(); }

	Reference& operator=(const Reference& other)
	{
		T* const new_ob = other.ob;
		if(new_ob)
			new_ob->incRefCount();
		release();
		ob = new_ob;
		return *this;
	}
	Reference& operator=(Reference&& other) noexcept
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

	bool operator==(const Reference& b) const { return ob == b.ob; }
	bool operator!=(const Reference& b) const { return ob != b.ob; }

private:
	void release()
	{
		if(ob && ob->decRefCount() == 0)
			delete ob;
		ob = nullptr;
	}

	T* ob;
};
