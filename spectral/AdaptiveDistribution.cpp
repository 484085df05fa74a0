/*
 * Turns weights into a piecewise-linear CDF and searches it in both directions: sample looks u up
 * among the knot heights and inverts the segment found, while probDensity looks x up among the
 * knot positions and returns that segment's slope. Both report the segment number, which is also
 * the index into the ranges that the weight constructor fills. Knots read from a stream are
 * checked for ascending order because both searches are binary.
 */
#include "spectral/AdaptiveDistribution.h"

#include "spectral/CheckedStreamRead.h"
#include "utils/DouglasPeuckerAlg.h"
#include "utils/StreamUtils.h"

#include <algorithm>
#include <cmath>

AdaptiveDistribution::AdaptiveDistribution(const std::vector<float>& weights, float tolerance,
                                           std::vector<Range>& ranges)
{
	ranges.clear();
	const size_t n = weights.size();
	std::vector<float> cdf(n + 1);
	cdf[0] = 0.f;
	for(size_t i = 0; i < n; ++i)
		cdf[i + 1] = cdf[i] + weights[i];
	const float total = cdf[n];
	if(total == 0.f || n == 0)
		return;
	const float recip = 1.f / total;
	std::vector<Vec2<float>> points(n + 1);
	for(size_t j = 0; j <= n; ++j)
		points[j] = Vec2<float>((float)j / (float)n, cdf[j] * recip);

	std::vector<unsigned int> indices;
	if(tolerance <= 0.f && std::isfinite(recip))
	{
		// Tolerance 0 keeps every point (each lies at a distance >= 0 from its chord): skip the search, which
		// is quadratic on long, nearly straight runs such as the black regions of an environment map.
		knots = std::move(points);
		indices.resize(n + 1);
		for(size_t j = 0; j <= n; ++j)
			indices[j] = (unsigned int)j;
	}
	else
		DouglasPeuckerAlg::approximate(points, knots, indices, tolerance);
	// Each pair of neighbouring kept points spans one bucket: kept indices 0, 2, 5 give the bins
	// [0, 2) and [2, 5).
	ranges.resize(indices.size() - 1);
	for(size_t i = 0; i + 1 < indices.size(); ++i)
		ranges[i] = Range{indices[i], indices[i + 1]};
}

AdaptiveDistribution::AdaptiveDistribution(std::istream& stream)
{
	uint32_t n;
	if(!CheckedStreamRead::readValue(stream, n))
		throw StreamUtils::StreamUtilsExcep("Read from stream failed: missing knot count.");
	if(!CheckedStreamRead::readArray(stream, n, knots))
		throw StreamUtils::StreamUtilsExcep("Read from stream failed: " + std::to_string(n) +
		                                    " knots announced, fewer stored.");
	if(n == 0)
		return;
	// A single knot would leave no segment to search. Equal heights pass, since a run of zero
	// weights gives a flat segment, but equal positions would make probDensity divide by zero.
	bool ok = n >= 2 && knots[0].x == 0.f && knots[0].y == 0.f && knots.back().x == 1.f;
	for(size_t i = 1; ok && i < knots.size(); ++i)
		ok = knots[i].x > knots[i - 1].x && knots[i].y >= knots[i - 1].y;
	if(!ok)
		throw StreamUtils::StreamUtilsExcep("Invalid distribution in stream: knots must ascend from (0, 0) to x = 1.");
}

float AdaptiveDistribution::sample(float u, int& index) const
{
	// !(u >= 0) also refuses NaN.
	if(!(u >= 0.f))
	{
		index = -1;
		return -1.f;
	}
	// The first knot strictly above u ends the segment, so flat segments are skipped and the
	// divisor b.y - a.y stays above 0. With knots (0, 0), (0.5, 0.25), (1, 1), u = 0.5 gives
	// segment 1, s = 1/3 and x = 2/3.
	const auto it =
	    std::upper_bound(knots.begin(), knots.end(), u, [](float v, const Vec2<float>& k) { return v < k.y; });
	if(it == knots.end() || it == knots.begin())
	{
		index = -1;
		return -1.f;
	}
	const size_t i = (size_t)(it - knots.begin()) - 1;
	const Vec2<float>& a = knots[i];
	const Vec2<float>& b = knots[i + 1];
	const float s = (u - a.y) / (b.y - a.y);
	index = (int)i;
	return (1.f - s) * a.x + s * b.x;
}

float AdaptiveDistribution::probDensity(float x, int& index) const
{
	if(!(x >= 0.f))
	{
		index = -1;
		return 0.f;
	}
	const auto it =
	    std::upper_bound(knots.begin(), knots.end(), x, [](float v, const Vec2<float>& k) { return v < k.x; });
	if(it == knots.end() || it == knots.begin())
	{
		index = -1;
		return 0.f;
	}
	const size_t i = (size_t)(it - knots.begin()) - 1;
	index = (int)i;
	return (knots[i + 1].y - knots[i].y) / (knots[i + 1].x - knots[i].x);
}

void AdaptiveDistribution::serialise(std::ostream& stream) const
{
	const uint32_t n = (uint32_t)knots.size();
	StreamUtils::writeBasic(stream, n);
	StreamUtils::writeArray(stream, knots.data(), knots.size());
}
