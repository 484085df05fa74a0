#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// Two-dimensional array; element (x, y) lies at index x + width * y (rows of width elements, row 0 first).
// The elements lie in one malloc block with the first element 64-byte aligned; the block address is kept in the
// 8 bytes just before the first element. New elements are default-initialised (plain data stays uninitialised).
// Copies are deep.
template <class T>
class Array2d
{
public:
	Array2d()
	    : data(nullptr)
	    , dx(0)
	    , dy(0)
	{
	}
	Array2d(size_t width, size_t height)
	    : data(allocate(width, height))
	    , dx(width)
	    , dy(height)
	{
		std::uninitialized_default_construct_n(data, dx * dy);
	}
	Array2d(const Array2d& other)
	    : data(allocate(other.dx, other.dy))
	    , dx(other.dx)
	    , dy(other.dy)
	{
		copyConstruct(other.data, data, dx * dy);
	}
	Array2d(Array2d&& other) noexcept
	    : data(other.data)
	    , dx(other.dx)
	    , dy(other.dy)
	{
		other.data = nullptr;
		other.dx = other.dy = 0;
	}
	~Array2d() { destroyAndFree(data, dx * dy); }

	Array2d& operator=(const Array2d& other)
	{
		if(this == &other)
			return *this;
		if(dx == other.dx && dy == other.dy)
		{
			std::copy(other.data, other.data + dx * dy, data);
			return *this;
		}
		T* const new_data = allocate(other.dx, other.dy);
		copyConstruct(other.data, new_data, other.dx * other.dy);
		destroyAndFree(data, dx * dy);
		data = new_data;
		dx = other.dx;
		dy = other.dy;
		return *this;
	}
	Array2d& operator=(Array2d&& other) noexcept
	{
		if(this != &other)
		{
			destroyAndFree(data, dx * dy);
			data = other.data;
			dx = other.dx;
			dy = other.dy;
			other.data = nullptr;
			other.dx = other.dy = 0;
		}
		return *this;
	}

	T& elem(size_t x, size_t y)
	{
		assert(x < dx && y < dy);
		return data[x + dx * y];
	}
	const T& elem(size_t x, size_t y) const
	{
		assert(x < dx && y < dy);
		return data[x + dx * y];
	}

	size_t getWidth() const { return dx; }
	size_t getHeight() const { return dy; }
	T* getData() { return data; }
	const T* getData() const { return data; }

	// Takes the new size, keeping every element (x, y) that lies inside both sizes at its (x, y) place.
	void resize(size_t new_width, size_t new_height)
	{
		T* const new_data = allocate(new_width, new_height);
		std::uninitialized_default_construct_n(new_data, new_width * new_height);
		const size_t w = dx < new_width ? dx : new_width;
		const size_t h = dy < new_height ? dy : new_height;
		for(size_t y = 0; y < h; ++y)
			for(size_t x = 0; x < w; ++x)
				new_data[x + new_width * y] = std::move(data[x + dx * y]);
		destroyAndFree(data, dx * dy);
		data = new_data;
		dx = new_width;
		dy = new_height;
	}

private:
	static constexpr size_t alignment = 64;

	// A block for width * height elements (null for a zero product), first element 64-byte aligned.
	static T* allocate(size_t width, size_t height)
	{
		if(width == 0 || height == 0)
			return nullptr;
		if(width > SIZE_MAX / height || width * height > (SIZE_MAX - alignment) / sizeof(T))
			throw std::bad_alloc();
		void* const block = std::malloc(width * height * sizeof(T) + alignment);
		if(!block)
			throw std::bad_alloc();
		const uintptr_t addr = (reinterpret_cast<uintptr_t>(block) + alignment) & ~uintptr_t(alignment - 1);
		char* const first = static_cast<char*>(block) + (addr - reinterpret_cast<uintptr_t>(block));
		assert(first - static_cast<char*>(block) >= static_cast<ptrdiff_t>(sizeof(void*)));
		std::memcpy(first - sizeof(void*), &block, sizeof(void*));
		return reinterpret_cast<T*>(first);
	}

	static void freeBlock(T* p)
	{
		if(!p)
			return;
		void* block;
		std::memcpy(&block, reinterpret_cast<char*>(p) - sizeof(void*), sizeof(void*));
		std::free(block);
	}

	static void destroyAndFree(T* p, size_t n)
	{
		if(p)
			std::destroy_n(p, n);
		freeBlock(p);
	}

	static void copyConstruct(const T* src, T* dst, size_t n)
	{
		try
		{
			std::uninitialized_copy_n(src, n, dst);
		}
		catch(...)
		{
			freeBlock(dst);
			throw;
		}
	}

	T* data;
	size_t dx;
	size_t dy;
};
