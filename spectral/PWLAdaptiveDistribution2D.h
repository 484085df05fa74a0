#pragma once

#include "spectral/PWLAdaptiveDistribution.h"
#include "utils/Array2d.h"
#include "utils/Vec2.h"

#include <istream>
#include <ostream>
#include <string>
#include <vector>

// A 2-D piecewise-linear distribution on the unit square from a weight grid: a PWLAdaptiveDistribution over
// rows (of the rows' mean bilinear densities, tolerance 0) and one over the columns of each kept row (at the
// tolerance factor times the grid's mean density). Kept cells are payload buckets numbered from the first
// payload index, row by row. Stream form: the row distribution, uint32 row count, the row distributions,
// uint32 offset count (rows + 1), uint32 offsets; short or inconsistent streams throw
// StreamUtils::StreamUtilsExcep.
class PWLAdaptiveDistribution2D
{
public:
	struct Index
	{
		int column;
		int row;
	};

	struct SampleResults
	{
		int indices[4]; // payload indices, -1 for none
		float weights[4];
	};

	PWLAdaptiveDistribution2D(const Array2d<float>& weights, float tolerance_factor, int first_payload_index,
	                          std::vector<std::vector<Index>>& kept);
	explicit PWLAdaptiveDistribution2D(std::istream& stream);

	bool sample(const Vec2<float>& u, Vec2<float>& point) const;
	float probDensity(const Vec2<float>& p) const;
	bool getPayloadForPoint(const Vec2<float>& p, SampleResults& results) const;

	void serialise(std::ostream& stream) const;
	void plot(const std::string& file_name_base) const;

	const std::vector<unsigned int>& getPayloadOffsets() const { return payload_offsets; }
	size_t getNumRows() const { return row_distributions.size(); }

private:
	// The row distribution for a payload index of the row distribution, or null.
	const PWLAdaptiveDistribution* row(int index) const;

	PWLAdaptiveDistribution row_distribution;
	std::vector<unsigned int> payload_offsets;
	std::vector<PWLAdaptiveDistribution> row_distributions;
};
