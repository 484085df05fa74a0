#pragma once

#include <cstdint>

// The two end indices of an edge, smaller first, whatever the direction in which a triangle runs along it.
// Ordered by the first index, then the second.
class DUVertIndexPair
{
public:
	DUVertIndexPair(uint32_t a, uint32_t b)
	    : v0(a < b ? a : b)
	    , v1(a < b ? b : a)
	{
	}
	bool operator<(const DUVertIndexPair& o) const { return v0 < o.v0 || (v0 == o.v0 && v1 < o.v1); }

	uint32_t v0;
	uint32_t v1;
};
