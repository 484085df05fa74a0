/*
 * Keeps a sliding window of values and sums it afresh on each request, so rounding errors do not
 * build up.
 */
#include "utils/RunningAverage.h"

#include <cassert>
#include <cstddef>

RunningAverage::RunningAverage(int max_values_)
    : max_values(max_values_)
{
	assert(max_values >= 1);
}

void RunningAverage::addValue(double x)
{
	if((int)values.size() >= max_values)
	{
		// With three places, 1 2 3 becomes 2 3 4 when 4 arrives.
		for(size_t i = 1; i < values.size(); ++i)
			values[i - 1] = values[i];
		values.back() = x;
	}
	else
		values.push_back(x);
}

double RunningAverage::getAv() const
{
	if(values.empty())
		return 0.0;
	double sum = 0.0;
	for(double v : values)
		sum += v;
	return sum / (double)values.size();
}
