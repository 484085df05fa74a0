#pragma once

#include "utils/Array2d.h"

#include <cstdint>
#include <vector>

// A cumulative table over n weights (expected to sum to 1) with an inverse lookup index:
// cdf[i] = w[0] + ... + w[i] for i < n, cdf[n] = 1; lookup[j] = the smallest k with j / n <= cdf[k].
class Distribution1
{
public:
	Distribution1();
	explicit Distribution1(const std::vector<float>& weights);
	~Distribution1();

	Distribution1(const Distribution1&) = delete;
	Distribution1& operator=(const Distribution1&) = delete;

	uint32_t getNumEntries() const { return num_entries; }
	const float* getCdf() const { return cdf.getData(); }
	const uint32_t* getLookup() const { return lookup.getData(); }

private:
	uint32_t num_entries;
	Array2d<float> cdf;       // num_entries values in a 64-byte aligned block
	Array2d<uint32_t> lookup; // likewise
};
