/*
 * Samples a weight table in two steps: the row distribution picks y and with it a band of rows,
 * then that band's own column distribution picks x. The band number ties the members together, so
 * column_distributions and first_bucket hold one entry per row segment in the same order. The
 * stream constructor reads the parts back in the order in which serialise writes them.
 */
#include "spectral/AdaptiveDistribution2D.h"

#include "spectral/CheckedStreamRead.h"
#include "utils/StreamUtils.h"

AdaptiveDistribution2D::AdaptiveDistribution2D(const Array2d<float>& weights, float threshold, int first_bucket_number,
                                               std::vector<std::vector<Range2>>& buckets)
{
	const size_t w = weights.getWidth();
	const size_t h = weights.getHeight();
	const float* data = weights.getData();

	double total = 0;
	std::vector<float> row_sums(h, 0.f);
	for(size_t y = 0; y < h; ++y)
	{
		float row = 0.f;
		for(size_t x = 0; x < w; ++x)
		{
			total += data[y * w + x];
			row += data[y * w + x];
		}
		row_sums[y] = row;
	}
	// Rows and columns share this value. Weights 1, 1, 1, 5 with threshold 0.1 have the mean 2 and
	// so the tolerance 0.2; a table without cells gets 0 instead of a division by zero.
	const float tolerance = w * h > 0 ? threshold * (float)(total / (double)(w * h)) : 0.f;

	std::vector<AdaptiveDistribution::Range> row_ranges;
	row_distribution = AdaptiveDistribution(row_sums, tolerance, row_ranges);
	// The loop below appends to the inner vectors, and resize keeps those already there, so
	// buckets must arrive empty.
	buckets.resize(row_ranges.size());
	first_bucket.resize(row_ranges.size());
	column_distributions.reserve(row_ranges.size());

	uint32_t next = (uint32_t)first_bucket_number;
	std::vector<float> column_sums(w);
	std::vector<AdaptiveDistribution::Range> column_ranges;
	for(size_t g = 0; g < row_ranges.size(); ++g)
	{
		const AdaptiveDistribution::Range band = row_ranges[g];
		std::fill(column_sums.begin(), column_sums.end(), 0.f);
		for(size_t y = band.start; y < band.end; ++y)
		{
			const float* row = data + y * w;
			for(size_t x = 0; x < w; ++x)
				column_sums[x] += row[x];
		}
		column_distributions.emplace_back(column_sums, tolerance, column_ranges);
		for(const AdaptiveDistribution::Range& c : column_ranges)
			buckets[g].push_back(Range2{c, band});
		// Bucket c of band g has the number first_bucket[g] + c: counting from 10, bands with 3
		// and 2 segments start at 10 and 13. A band of zero weight adds no bucket, so the band
		// after it starts at the same number.
		first_bucket[g] = next;
		next += (uint32_t)column_ranges.size();
	}
}

AdaptiveDistribution2D::AdaptiveDistribution2D(std::istream& stream)
    : row_distribution(stream)
{
	const size_t num_bands = row_distribution.getNumSegments();
	uint32_t g;
	if(!CheckedStreamRead::readValue(stream, g))
		throw StreamUtils::StreamUtilsExcep("Read from stream failed: missing column distribution count.");
	// Checked before the reserve, so the allocation is bounded by the knots actually read.
	if(g != num_bands)
		throw StreamUtils::StreamUtilsExcep("Invalid distribution in stream: " + std::to_string(g) +
		                                    " column distributions for " + std::to_string(num_bands) + " row bands.");
	column_distributions.reserve(g);
	for(uint32_t i = 0; i < g; ++i)
		column_distributions.emplace_back(stream);
	uint32_t k;
	if(!CheckedStreamRead::readValue(stream, k))
		throw StreamUtils::StreamUtilsExcep("Read from stream failed: missing first-bucket count.");
	if(k != g)
		throw StreamUtils::StreamUtilsExcep("Invalid distribution in stream: " + std::to_string(k) +
		                                    " first-bucket numbers for " + std::to_string(g) +
		                                    " column distributions.");
	if(!CheckedStreamRead::readArray(stream, k, first_bucket))
		throw StreamUtils::StreamUtilsExcep("Read from stream failed: first-bucket numbers cut short.");
}

bool AdaptiveDistribution2D::sample(const Vec2<float>& u, Vec2<float>& out) const
{
	int g;
	const float y = row_distribution.sample(u.y, g);
	if(g < 0)
		return false;
	int c;
	const float x = column_distributions[(size_t)g].sample(u.x, c);
	if(c < 0)
		return false;
	out = Vec2<float>(x, y);
	return true;
}

float AdaptiveDistribution2D::probDensity(const Vec2<float>& p) const
{
	int g;
	const float py = row_distribution.probDensity(p.y, g);
	if(g < 0 || py == 0.f)
		return 0.f;
	int c;
	// The density of x within the band times the density of y; where the column lookup fails, the
	// first factor is 0.
	return column_distributions[(size_t)g].probDensity(p.x, c) * py;
}

bool AdaptiveDistribution2D::getIndicesForPosition(const Vec2<float>& p, unsigned int& column_segment,
                                                   unsigned int& row_band) const
{
	int g;
	// Only the segment number is used here. A band of zero weight has an empty column
	// distribution, so a point inside it is refused below.
	row_distribution.probDensity(p.y, g);
	if(g < 0)
		return false;
	int c;
	column_distributions[(size_t)g].probDensity(p.x, c);
	if(c < 0)
		return false;
	column_segment = (unsigned int)c;
	row_band = (unsigned int)g;
	return true;
}

void AdaptiveDistribution2D::serialise(std::ostream& stream) const
{
	row_distribution.serialise(stream);
	StreamUtils::writeBasic(stream, (uint32_t)column_distributions.size());
	for(const AdaptiveDistribution& d : column_distributions)
		d.serialise(stream);
	StreamUtils::writeBasic(stream, (uint32_t)first_bucket.size());
	StreamUtils::writeArray(stream, first_bucket.data(), first_bucket.size());
	// Comes last because a failed write leaves the stream in a bad state, so one check covers
	// everything above.
	StreamUtils::checkWrite(stream);
}
