#pragma once

#include "utils/Array2d.h"
#include "utils/Vec2.h"

#include <string>
#include <vector>

// A piecewise-constant probability distribution over the unit square from a grid of non-negative
// weights with a positive sum: element (x, y) covers [x / w, (x + 1) / w) x [y / h, (y + 1) / h).
// sample maps (u, v) in [0, 1]^2 to a point, u choosing the row and v the column; the position inside
// a cell is measured down from the cell's upper CDF value. Every sample lies in a cell of non-zero
// weight (u or v beyond the last CDF entry, which rounding can leave just below 1, picks the last
// non-zero row or column). value gives the density with respect to area, for points in [0, 1)^2.
// Immutable once built; sample and value are const and lock-free.
class Distribution2
{
public:
	Distribution2(const std::string& name, const Array2d<double>& weights);
	~Distribution2();

	Vec2<double> sample(const Vec2<float>& samples) const;
	float value(const Vec2<double>& p) const;

	size_t getWidth() const { return conditional.getWidth(); }
	size_t getHeight() const { return conditional.getHeight(); }
	const std::string& getName() const { return name; }

private:
	std::vector<float> marginal;
	Array2d<float> conditional;
	double recip_width;
	double recip_height;
	std::string name;
};
