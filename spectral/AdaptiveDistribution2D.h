#pragma once

#include "spectral/AdaptiveDistribution.h"
#include "utils/Array2d.h"
#include "utils/Vec2.h"

#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

// A 2-D distribution on the unit square from a weight table (width columns, height rows): an adaptive row
// distribution over y of the row sums, and for each row segment (row band) an adaptive column distribution
// over x of the band's column sums. Both use the tolerance threshold * mean cell weight. Each (row band,
// column segment) pair is a bucket, numbered without gaps over the bands from the first bucket number.
// Stream form: the row distribution, uint32 G, G column distributions, uint32 K, K uint32 first-bucket
// numbers. The stream constructor refuses (StreamUtils::StreamUtilsExcep) short streams, counts larger than
// what is left, and K or G different from the number of row bands. serialise throws StreamUtilsExcep
// "Write to stream failed." when the stream went bad.
class AdaptiveDistribution2D
{
public:
	struct Range2
	{
		AdaptiveDistribution::Range x_range;
		AdaptiveDistribution::Range y_range;
	};

	AdaptiveDistribution2D(const Array2d<float>& weights, float threshold, int first_bucket_number,
	                       std::vector<std::vector<Range2>>& buckets);
	explicit AdaptiveDistribution2D(std::istream& stream);
	AdaptiveDistribution2D(const AdaptiveDistribution2D& other) = default;
	~AdaptiveDistribution2D() {}

	bool sample(const Vec2<float>& u, Vec2<float>& out) const;
	// Density with respect to area on the unit square.
	float probDensity(const Vec2<float>& p) const;
	bool getIndicesForPosition(const Vec2<float>& p, unsigned int& column_segment, unsigned int& row_band) const;

	void serialise(std::ostream& stream) const;

	const AdaptiveDistribution& getRowDistribution() const { return row_distribution; }
	const std::vector<AdaptiveDistribution>& getColumnDistributions() const { return column_distributions; }
	const std::vector<uint32_t>& getFirstBuckets() const { return first_bucket; }

private:
	AdaptiveDistribution row_distribution;
	std::vector<AdaptiveDistribution> column_distributions;
	std::vector<uint32_t> first_bucket;
};
