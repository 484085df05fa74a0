#pragma once

#include "utils/SSE.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace qz
{

// Storage of the large, short-lived arrays of a tree build. Unless pooled, blocks from LARGE_BYTES on are
// mapped from the system and unmapped when freed, so that what one build thread frees goes back to the
// system at once instead of staying in that thread's allocator pool; smaller and pooled blocks come from
// SSE::alignedMalloc. Alignment is at least 16 bytes. allocate throws std::bad_alloc.
namespace BuildStorage
{
constexpr size_t LARGE_BYTES = 1 << 18;
void* allocate(size_t bytes, bool pooled);
void release(void* p, size_t bytes, bool pooled);
} // namespace BuildStorage

// Growable array of plain values in BuildStorage. reserve allocates exactly the count asked for; push_back
// beyond the capacity grows it by half. A pooled list (one reused many times by one thread) keeps its
// storage in the allocator pool. Moves leave the source empty; no copies.
template <class T>
class BuildList
{
	static_assert(std::is_trivially_copyable<T>::value, "plain values only");

public:
	explicit BuildList(bool pooled_ = false)
	    : pooled(pooled_)
	{
	}
	BuildList(const BuildList&) = delete;
	BuildList& operator=(const BuildList&) = delete;
	BuildList(BuildList&& other) noexcept { swap(other); }
	BuildList& operator=(BuildList&& other) noexcept
	{
		BuildList(std::move(other)).swap(*this);
		return *this;
	}
	~BuildList()
	{
		if(e)
			BuildStorage::release(e, capacity_ * sizeof(T), pooled);
	}

	void swap(BuildList& other) noexcept
	{
		std::swap(e, other.e);
		std::swap(size_, other.size_);
		std::swap(capacity_, other.capacity_);
		std::swap(pooled, other.pooled);
	}

	size_t size() const { return size_; }
	size_t capacity() const { return capacity_; }
	T* data() { return e; }
	T& operator[](size_t i) { return e[i]; }
	T* begin() { return e; }
	T* end() { return e + size_; }
	const T* begin() const { return e; }
	const T* end() const { return e + size_; }

	void clear() { size_ = 0; }
	void reserve(size_t n)
	{
		if(n <= capacity_)
			return;
		T* bigger = (T*)BuildStorage::allocate(n * sizeof(T), pooled);
		if(size_ > 0)
			std::memcpy(bigger, e, size_ * sizeof(T));
		if(e)
			BuildStorage::release(e, capacity_ * sizeof(T), pooled);
		e = bigger;
		capacity_ = n;
	}
	// New elements are left uninitialised.
	void resizeUninitialised(size_t n)
	{
		reserve(n);
		size_ = n;
	}
	void push_back(const T& x)
	{
		if(size_ == capacity_)
			reserve(capacity_ + capacity_ / 2 + 1);
		e[size_++] = x;
	}

private:
	T* e = nullptr;
	size_t size_ = 0;
	size_t capacity_ = 0;
	bool pooled = false;
};

} // namespace qz
