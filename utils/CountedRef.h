#pragma once

#include <cassert>
#include <type_traits>

// The counted pointer shared by Reference and AlignedRef: a T derived from RefCounted, null allowed. A non-null
// CountedRef owns one count of its object; when the last count is released, Release::destroy(T*) ends the
// object. Assigning a reference to itself changes nothing.
template <class T, class Release>
class CountedRef
{
public:
	CountedRef()
	    : ob(nullptr)
	{
	}
	CountedRef(T* ob_)
	    : ob(ob_)
	{
		if(ob)
			ob->incRefCount();
	}
	CountedRef(const CountedRef& other)
	    : CountedRef(other.ob)
	{
	}
	// From a reference of the same kind to a derived class.
	template <class S>
	requires std::is_convertible_v<S*, T*> CountedRef(const CountedRef<S, Release>& other)
	    : CountedRef(other.getPointer())
	{
	}
	CountedRef(CountedRef&& other) noexcept
	    : ob(other.ob)
	{
		other.ob = nullptr;
	}
	~CountedRef() { release(); }

	CountedRef& operator=(const CountedRef& other)
	{
		T* const new_ob = other.ob;
		if(new_ob)
			new_ob->incRefCount();
		release();
		ob = new_ob;
		return *this;
	}
	CountedRef& operator=(CountedRef&& other) noexcept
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

	bool operator==(const CountedRef& b) const { return ob == b.ob; }
	bool operator!=(const CountedRef& b) const { return ob != b.ob; }

private:
	void release()
	{
		if(ob && ob->decRefCount() == 0)
			Release::destroy(ob);
		ob = nullptr;
	}

	T* ob;
};
