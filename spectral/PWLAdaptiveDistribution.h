#pragma once

#include "utils/Vec2.h"

#include <istream>
#include <ostream>
#include <string>
#include <vector>

// A piecewise-linear density on [0, 1] whose control points are a Douglas-Peucker simplification of a
// histogram polyline ((0, v_0), bucket centres ((j + 0.5) / n, v_j), (1, v_(n-1))). Each sample reports the
// two kept buckets it lies between and its linear weights towards them (its payload). All-zero values give
// an empty distribution: sample fails and probDensity is 0.
// Stream form: uint32 node count, (float x, float CDF) per node, uint32 value count, float densities. The
// stream constructor refuses (StreamUtils::StreamUtilsExcep) short streams, counts beyond what is left and
// value counts that differ from the node count.
class PWLAdaptiveDistribution
{
public:
	struct SampleResults
	{
		int index_0;
		int index_1;
		float weight_0;
		float weight_1;
	};

	PWLAdaptiveDistribution() {}
	PWLAdaptiveDistribution(const std::vector<float>& values, float tolerance, std::vector<unsigned int>& kept_buckets);
	explicit PWLAdaptiveDistribution(std::istream& stream);
	PWLAdaptiveDistribution(const PWLAdaptiveDistribution& other) = default;

	bool sample(float u, float& x, SampleResults& results) const;
	float probDensity(float x, SampleResults& results) const;
	// The integral of the piecewise-linear function through points (x, value) over segment k.
	static float pdfIntegral(const std::vector<Vec2<float>>& points, unsigned int k);

	void serialise(std::ostream& stream) const;
	void plot(const std::string& file_name, const std::string& title) const;
	void invariant() const {}

	const std::vector<Vec2<float>>& getNodes() const { return nodes; }
	const std::vector<float>& getValues() const { return values; }

private:
	void fillIndices(size_t k, SampleResults& results) const;

	std::vector<Vec2<float>> nodes; // (x, CDF at x)
	std::vector<float> values;      // normalised density at each node
};
