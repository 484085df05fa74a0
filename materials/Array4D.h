#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

// A 4-D array of d0 x d1 x d2 x d3 value-initialised elements; (i, j, k, l) at ((i * d1 + j) * d2 + k) * d3 + l.
template <class T>
class Array4D
{
public:
	Array4D()
	    : d0(0)
	    , d1(0)
	    , d2(0)
	    , d3(0)
	{
	}
	Array4D(uint32_t d0_, uint32_t d1_, uint32_t d2_, uint32_t d3_)
	    : d0(d0_)
	    , d1(d1_)
	    , d2(d2_)
	    , d3(d3_)
	    , data((size_t)d0_ * d1_ * d2_ * d3_)
	{
	}

	T& elem(uint32_t i, uint32_t j, uint32_t k, uint32_t l)
	{
		assert(i < d0 && j < d1 && k < d2 && l < d3);
		return data[index(i, j, k, l)];
	}
	const T& elem(uint32_t i, uint32_t j, uint32_t k, uint32_t l) const
	{
		assert(i < d0 && j < d1 && k < d2 && l < d3);
		return data[index(i, j, k, l)];
	}
	size_t index(uint32_t i, uint32_t j, uint32_t k, uint32_t l) const
	{
		return (((size_t)i * d1 + j) * d2 + k) * d3 + l;
	}

	uint32_t d0, d1, d2, d3;
	std::vector<T> data;
};
