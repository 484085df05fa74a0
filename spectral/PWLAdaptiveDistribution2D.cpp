/*
 * Factors a density over the unit square into one distribution over y and, for each kept row, one
 * over x. Sampling draws y, picks one of the two kept rows around it with equal chance and draws x
 * from that row; the density evaluation mirrors those steps. Payload numbers run consecutively
 * through the rows, and payload_offsets holds where each row begins, which turns a row and a
 * column into a single index.
 */
#include "spectral/PWLAdaptiveDistribution2D.h"

#include "spectral/CheckedStreamRead.h"
#include "spectral/PWLArray2D.h"
#include "utils/ConPrint.h"
#include "utils/StreamUtils.h"

#include <cmath>

namespace
{

// Averages the grid's density along each row's centre line, using 10000 evenly spaced x values
// with both ends included. For height 4, row 1 is read at y = 1.5 / 4 = 0.375.
std::vector<float> rowDensities(const PWLArray2D<float>& grid, size_t height)
{
	std::vector<float> rows(height);
	for(size_t i = 0; i < height; ++i)
	{
		double sum = 0;
		for(int j = 0; j <= 9999; ++j)
			sum += grid.probDensity(Vec2<float>((float)j / 9999.f, ((float)i + 0.5f) / (float)height));
		rows[i] = (float)(sum / 10000.0);
	}
	return rows;
}

} // namespace

PWLAdaptiveDistribution2D::PWLAdaptiveDistribution2D(const Array2d<float>& weights, float tolerance_factor,
                                                     int first_payload_index, std::vector<std::vector<Index>>& kept)
{
	const PWLArray2D<float> grid(weights);
	double mean = 0;
	for(int i = 0; i < 1000; ++i)
		for(int j = 0; j < 1000; ++j)
			mean += grid.probDensity(Vec2<float>((float)j / 999.f, (float)i / 999.f));
	mean /= 1e6;
	// tolerance_factor is relative to the mean density over a 1000 x 1000 lattice. It affects the
	// columns alone: the rows are simplified with tolerance 0.
	const float tolerance = (float)mean * tolerance_factor;

	std::vector<unsigned int> kept_rows;
	row_distribution = PWLAdaptiveDistribution(rowDensities(grid, weights.getHeight()), 0.f, kept_rows);

	const size_t w = weights.getWidth();
	std::vector<float> row_values(w);
	std::vector<unsigned int> kept_columns;
	// With a first index of 10 and two rows keeping 3 and 2 columns, the offsets become 10, 13,
	// 15. The final entry is one past the last payload, so there is one more offset than rows.
	unsigned int total = (unsigned int)first_payload_index;
	kept.assign(kept_rows.size(), std::vector<Index>());
	row_distributions.reserve(kept_rows.size());
	for(size_t r = 0; r < kept_rows.size(); ++r)
	{
		const unsigned int source = kept_rows[r];
		for(size_t x = 0; x < w; ++x)
			row_values[x] = weights.elem(x, source);
		row_distributions.emplace_back(row_values, tolerance, kept_columns);
		payload_offsets.push_back(total);
		// The push order defines the payload number: kept[r][c] belongs to payload_offsets[r] + c
		// and names the source column and row in the original grid.
		for(unsigned int c : kept_columns)
			kept[r].push_back(Index{(int)c, (int)source});
		total += (unsigned int)kept_columns.size();
	}
	payload_offsets.push_back(total);

	conPrint("original_num_buckets: " + std::to_string(w * weights.getHeight()));
	conPrint("actual_num_buckets_stored: " + std::to_string(total - (unsigned int)first_payload_index));
}

// The initialiser list consumes the row distribution first, matching the order in which serialise
// writes.
PWLAdaptiveDistribution2D::PWLAdaptiveDistribution2D(std::istream& stream)
    : row_distribution(stream)
{
	uint32_t num_rows;
	if(!CheckedStreamRead::readValue(stream, num_rows))
		throw StreamUtils::StreamUtilsExcep("Read from stream failed: missing row count.");
	// Each row distribution takes at least its two counts.
	const int64_t left = CheckedStreamRead::bytesLeft(stream);
	if(left >= 0 && (uint64_t)num_rows > (uint64_t)left / 8)
		throw StreamUtils::StreamUtilsExcep("Read from stream failed: " + std::to_string(num_rows) +
		                                    " rows announced, fewer stored.");
	for(uint32_t i = 0; i < num_rows; ++i)
		row_distributions.emplace_back(stream);
	uint32_t num_offsets;
	if(!CheckedStreamRead::readValue(stream, num_offsets))
		throw StreamUtils::StreamUtilsExcep("Read from stream failed: missing offset count.");
	if((uint64_t)num_offsets != (uint64_t)num_rows + 1)
		throw StreamUtils::StreamUtilsExcep("Invalid distribution in stream: " + std::to_string(num_offsets) +
		                                    " payload offsets for " + std::to_string(num_rows) + " rows.");
	if(!CheckedStreamRead::readArray(stream, num_offsets, payload_offsets))
		throw StreamUtils::StreamUtilsExcep("Read from stream failed: payload offsets cut short.");
}

// Returns null for an index out of range, including the -1 that marks a point without a row. The
// pointer refers to an element owned by this object.
const PWLAdaptiveDistribution* PWLAdaptiveDistribution2D::row(int index) const
{
	if(index < 0 || (size_t)index >= row_distributions.size())
		return nullptr;
	return &row_distributions[(size_t)index];
}

bool PWLAdaptiveDistribution2D::sample(const Vec2<float>& u, Vec2<float>& point) const
{
	float y;
	PWLAdaptiveDistribution::SampleResults rows;
	if(!row_distribution.sample(u.y, y, rows))
		return false;
	// One random number serves twice: its half selects the row, and its position within that half
	// is stretched back to [0, 1). Both 0.3 and 0.8 become 0.6, for the first and second row
	// respectively.
	const bool first = u.x < 0.5f;
	const PWLAdaptiveDistribution* d = row(first ? rows.index_0 : rows.index_1);
	if(!d)
		return false;
	const float u_prime = first ? 2.f * u.x : 2.f * (u.x - 0.5f);
	float x;
	PWLAdaptiveDistribution::SampleResults columns;
	if(!d->sample(u_prime, x, columns))
		return false;
	point = Vec2<float>(x, y);
	return true;
}

float PWLAdaptiveDistribution2D::probDensity(const Vec2<float>& p) const
{
	PWLAdaptiveDistribution::SampleResults rows, columns;
	const float py = row_distribution.probDensity(p.y, rows);
	// Rejects NaN as well as zero.
	if(!(py > 0.f))
		return 0.f;
	const PWLAdaptiveDistribution* a = row(rows.index_0);
	const PWLAdaptiveDistribution* b = row(rows.index_1);
	const float da = a ? a->probDensity(p.x, columns) : 0.f;
	const float db = b ? b->probDensity(p.x, columns) : 0.f;
	// The halves match the even choice of row in sample. Interpolating with the row weights
	// instead would give a density that the samples do not follow.
	return (0.5f * da + 0.5f * db) * py;
}

// Fills four slots: two columns of the lower row, then two of the upper. Near an edge the same
// payload can appear more than once. results stays untouched when the call returns false.
bool PWLAdaptiveDistribution2D::getPayloadForPoint(const Vec2<float>& p, SampleResults& results) const
{
	PWLAdaptiveDistribution::SampleResults rows;
	const float py = row_distribution.probDensity(p.y, rows);
	// A NaN density continues, because the row indices and weights have been filled by then.
	if(!(py > 0.f) && !std::isnan(py))
		return false;
	const int row_index[2] = {rows.index_0, rows.index_1};
	const float row_weight[2] = {rows.weight_0, rows.weight_1};
	for(int r = 0; r < 2; ++r)
	{
		const PWLAdaptiveDistribution* d = row(row_index[r]);
		// These defaults stand when the row is missing; a p.x outside the row's range yields the
		// same values from probDensity.
		PWLAdaptiveDistribution::SampleResults c{-1, -1, 0.5f, 0.5f};
		if(d)
			d->probDensity(p.x, c);
		const int cols[2] = {c.index_0, c.index_1};
		const float col_weight[2] = {c.weight_0, c.weight_1};
		for(int k = 0; k < 2; ++k)
		{
			const bool valid = d && cols[k] >= 0;
			// With offsets 10 and 14, column 2 of row 1 becomes payload 16.
			results.indices[2 * r + k] = valid ? cols[k] + (int)payload_offsets[(size_t)row_index[r]] : -1;
			// Slots with index -1 keep their weight, so the four weights add up to 1 apart from
			// rounding, whether or not each slot is usable.
			results.weights[2 * r + k] = row_weight[r] * col_weight[k];
		}
	}
	return true;
}

// The stream constructor reads in this same order, and requires one more offset than rows.
void PWLAdaptiveDistribution2D::serialise(std::ostream& stream) const
{
	row_distribution.serialise(stream);
	StreamUtils::writeBasic(stream, (uint32_t)row_distributions.size());
	for(const PWLAdaptiveDistribution& d : row_distributions)
		d.serialise(stream);
	StreamUtils::writeBasic(stream, (uint32_t)payload_offsets.size());
	StreamUtils::writeArray(stream, payload_offsets.data(), payload_offsets.size());
	StreamUtils::checkWrite(stream);
}

void PWLAdaptiveDistribution2D::plot(const std::string& base) const
{
	row_distribution.plot(base + " marginal row.png", base + " marginal row");
	for(size_t i = 0; i < row_distributions.size(); ++i)
		row_distributions[i].plot(base + "row " + std::to_string(i) + ".png", base + "row " + std::to_string(i));
}
