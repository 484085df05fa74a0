#pragma once

#include "utils/SSE.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace qz
{

// Growable array in storage from SSE::alignedMalloc with the given alignment; 32-bit size and capacity.
// Growth (reserve) takes the larger of the needed count and capacity * 1.5, moves the elements to the new
// block and frees the old one. Elements are constructed and destroyed properly (plain data is copied
// bytewise); resize value-initialises new elements. Copies are deep.
template <class T, size_t alignment>
class Vector
{
	static_assert(alignment >= alignof(T), "storage alignment below the element type's alignment");

public:
	Vector()
	    : e(nullptr)
	    , size_(0)
	    , capacity_(0)
	{
	}
	explicit Vector(size_t n)
	    : Vector()
	{
		resize(n);
	}
	Vector(const Vector& other)
	    : Vector()
	{
		reserve(other.size_);
		std::uninitialized_copy_n(other.e, other.size_, e);
		size_ = other.size_;
	}
	Vector(Vector&& other) noexcept
	    : e(other.e)
	    , size_(other.size_)
	    , capacity_(other.capacity_)
	{
		other.e = nullptr;
		other.size_ = other.capacity_ = 0;
	}
	~Vector()
	{
		std::destroy_n(e, size_);
		SSE::alignedFree(e);
	}

	Vector& operator=(const Vector& other)
	{
		if(this == &other)
			return *this;
		clear();
		reserve(other.size_);
		std::uninitialized_copy_n(other.e, other.size_, e);
		size_ = other.size_;
		return *this;
	}
	Vector& operator=(Vector&& other) noexcept
	{
		if(this != &other)
		{
			std::destroy_n(e, size_);
			SSE::alignedFree(e);
			e = other.e;
			size_ = other.size_;
			capacity_ = other.capacity_;
			other.e = nullptr;
			other.size_ = other.capacity_ = 0;
		}
		return *this;
	}

	// Grows the capacity to at least n.
	void reserve(size_t n)
	{
		if(capacity_ >= n)
			return;
		if(n > UINT32_MAX || n > SIZE_MAX / sizeof(T))
			throw std::length_error("qz::Vector too large");
		const uint64_t grown = uint64_t(capacity_) + capacity_ / 2;
		const uint64_t new_capacity = grown > n ? (grown > UINT32_MAX ? UINT32_MAX : grown) : n;
		T* const new_e = static_cast<T*>(SSE::alignedMalloc(size_t(new_capacity) * sizeof(T), alignment));
		if constexpr(std::is_trivially_copyable_v<T>)
		{
			if(size_ > 0)
				std::memcpy(static_cast<void*>(new_e), e, size_ * sizeof(T));
		}
		else
		{
			try
			{
				if constexpr(std::is_nothrow_move_constructible_v<T> || !std::is_copy_constructible_v<T>)
					std::uninitialized_move_n(e, size_, new_e);
				else
					std::uninitialized_copy_n(e, size_, new_e);
			}
			catch(...)
			{
				SSE::alignedFree(new_e);
				throw;
			}
			std::destroy_n(e, size_);
		}
		SSE::alignedFree(e);
		e = new_e;
		capacity_ = uint32_t(new_capacity);
	}

	// New elements are value-initialised; removed ones destroyed.
	void resize(size_t n)
	{
		if(n > size_)
		{
			reserve(n);
			std::uninitialized_value_construct(e + size_, e + n);
		}
		else
			std::destroy(e + n, e + size_);
		size_ = uint32_t(n);
	}

	void push_back(const T& t)
	{
		if(size_ == capacity_)
		{
			T copy(t); // t may be an element of this vector
			reserve(size_t(size_) + 1);
			::new(static_cast<void*>(e + size_)) T(std::move(copy));
		}
		else
			::new(static_cast<void*>(e + size_)) T(t);
		++size_;
	}

	void pop_back()
	{
		assert(size_ > 0);
		--size_;
		std::destroy_at(e + size_);
	}

	// Destroys the elements; the capacity stays.
	void clear()
	{
		std::destroy_n(e, size_);
		size_ = 0;
	}

	T& operator[](size_t i)
	{
		assert(i < size_);
		return e[i];
	}
	const T& operator[](size_t i) const
	{
		assert(i < size_);
		return e[i];
	}
	T& back()
	{
		assert(size_ > 0);
		return e[size_ - 1];
	}
	const T& back() const
	{
		assert(size_ > 0);
		return e[size_ - 1];
	}

	size_t size() const { return size_; }
	size_t capacity() const { return capacity_; }
	bool empty() const { return size_ == 0; }

	T* data() { return e; }
	const T* data() const { return e; }
	T* begin() { return e; }
	T* end() { return e + size_; }
	const T* begin() const { return e; }
	const T* end() const { return e + size_; }

private:
	T* e;
	uint32_t size_;
	uint32_t capacity_;
};

} // namespace qz
