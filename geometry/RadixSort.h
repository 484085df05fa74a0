#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace qz
{

// Unsigned key whose order is the numeric order of the float (-0 before +0).
inline uint32_t floatSortKey(float f)
{
	uint32_t k;
	std::memcpy(&k, &f, 4);
	return (k & 0x80000000u) ? ~k : (k | 0x80000000u);
}

// Stable least-significant-digit radix sort of n elements by a float key, in three passes of 11, 11 and
// 10 bits with all histograms counted in one scan. scratch must hold n elements.
template <class T, class KeyFunc>
void radixSortByFloatKey(T* data, T* scratch, size_t n, KeyFunc key)
{
	std::vector<uint32_t> hist(3 * 2048, 0);
	uint32_t* h0 = hist.data();
	uint32_t* h1 = h0 + 2048;
	uint32_t* h2 = h1 + 2048;
	for(size_t i = 0; i < n; ++i)
	{
		const uint32_t k = floatSortKey(key(data[i]));
		h0[k & 0x7FF]++;
		h1[(k >> 11) & 0x7FF]++;
		h2[k >> 22]++;
	}
	// Exclusive prefix sums.
	uint32_t s0 = 0, s1 = 0, s2 = 0;
	for(int b = 0; b < 2048; ++b)
	{
		const uint32_t c0 = h0[b], c1 = h1[b], c2 = h2[b];
		h0[b] = s0;
		h1[b] = s1;
		h2[b] = s2;
		s0 += c0;
		s1 += c1;
		s2 += c2;
	}
	for(size_t i = 0; i < n; ++i)
		scratch[h0[floatSortKey(key(data[i])) & 0x7FF]++] = data[i];
	for(size_t i = 0; i < n; ++i)
		data[h1[(floatSortKey(key(scratch[i])) >> 11) & 0x7FF]++] = scratch[i];
	for(size_t i = 0; i < n; ++i)
		scratch[h2[floatSortKey(key(data[i])) >> 22]++] = data[i];
	std::memcpy((void*)data, (const void*)scratch, n * sizeof(T));
}

} // namespace qz
