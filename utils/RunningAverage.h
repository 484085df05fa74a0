#pragma once

#include <vector>

// The average of the last max_values values added.
class RunningAverage
{
public:
	explicit RunningAverage(int max_values);

	void addValue(double x);
	// 0 for an empty window.
	double getAv() const;

private:
	std::vector<double> values; // oldest first
	int max_values;
};
