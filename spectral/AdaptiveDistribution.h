#pragma once

#include "utils/Vec2.h"

#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

// A 1-D distribution on [0, 1] from n non-negative weights: the cumulative sum of the weights, normalised
// and simplified as a polyline (Douglas-Peucker at a tolerance), gives knots (x, F) of a piecewise-linear
// CDF, so the density is constant on each segment. Each segment is a bucket: a half-open range of weight
// bins. Weights summing to 0 give an empty distribution that refuses every sample.
// Stream form: uint32 knot count, then (float x, float F) per knot. The stream constructor refuses
// (StreamUtils::StreamUtilsExcep) a short stream, a count larger than what is left, and knots that are not
// ascending from (0, 0) to x = 1.
class AdaptiveDistribution
{
public:
	struct Range
	{
		uint32_t start; // first bin
		uint32_t end;   // one past the last bin
	};

	AdaptiveDistribution() {}
	AdaptiveDistribution(const std::vector<float>& weights, float tolerance, std::vector<Range>& ranges);
	explicit AdaptiveDistribution(std::istream& stream);

	// x for the cumulative value u; index receives the segment, or -1 (and -1 is returned) when u < 0,
	// u >= the last F, u is NaN or the distribution is empty.
	float sample(float u, int& index) const;
	// The density at x; index receives the segment, or -1 (density 0) outside [0, 1) or when empty.
	float probDensity(float x, int& index) const;

	void serialise(std::ostream& stream) const;
	void invariant() const {}

	const std::vector<Vec2<float>>& getKnots() const { return knots; }
	// Segments (buckets): one fewer than the knots, 0 when empty.
	size_t getNumSegments() const { return knots.empty() ? 0 : knots.size() - 1; }

private:
	std::vector<Vec2<float>> knots;
};
