#pragma once

#include <cstdint>
#include <xmmintrin.h>

namespace qz
{

// A 16-byte value read as four floats or four 32-bit integers.
union UnionVec4
{
	__m128 v;
	float f[4];
	uint32_t i[4];
};

} // namespace qz
