#pragma once

#include "utils/Array2d.h"
#include "utils/Vec2.h"

#include <string>
#include <vector>

// A piecewise-constant probability distribution over the unit square from a grid of non-negative
// weights: element (x, y) covers [x / w, (x + 1) / w) x [y / h, (y + 1) / h). It has the interface
// of the sampling library's Distribution2 (which the diffraction filter is to use once it is
// available): sample maps (u, v) to a point, u choosing the row and v the column; value gives
// the density with respect to area. The weights must have a positive sum. Immutable once built.
class PatternDistribution
{
public:
	PatternDistribution(const std::string& name, const Array2d<double>& weights);

	Vec2<double> sample(const Vec2<float>& samples) const;
	// p in [0, 1)^2.
	float value(const Vec2<double>& p) const;

private:
	std::vector<float> marginal;
	Array2d<float> conditional;
	double recip_width;
	double recip_height;
	std::string name;
};
