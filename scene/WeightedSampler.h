#pragma once

#include <algorithm>
#include <cassert>
#include <vector>

// A table for choosing items in proportion to their weights. The running sums are kept in double, and an
// item of weight 0 (or below, or not a number) is not entered, so every entry has a positive width and can be
// chosen. Filled on the scene-build thread, then only read (thread-safe).
template <class T>
class WeightedSampler
{
public:
	WeightedSampler()
	    : total_weight(0)
	{
	}

	// Appends item with the given weight; returns false (and enters nothing) for a weight that is not > 0.
	bool addItem(const T& item, double weight)
	{
		if(!(weight > 0))
			return false;
		total_weight += weight;
		cumulative_weights.push_back(total_weight);
		items.push_back(item);
		return true;
	}

	bool empty() const { return items.empty(); }
	size_t size() const { return items.size(); }

	// The entry that x in [0, 1] selects: the first whose running sum exceeds x * total (the last entry when
	// none does), and x rescaled to [0, 1] within that entry. Requires a non-empty table.
	size_t sample(float x, float& x_rescaled_out) const
	{
		assert(!items.empty());
		// One entry: the rescaled x is x itself, as the general rule gives it for every float x.
		if(cumulative_weights.size() == 1)
		{
			x_rescaled_out = (float)std::min(std::max((double)x, 0.0), 1.0);
			return 0;
		}
		const double xt = (double)x * total_weight;
		size_t k = (size_t)(std::upper_bound(cumulative_weights.begin(), cumulative_weights.end(), xt) -
		                    cumulative_weights.begin());
		if(k >= cumulative_weights.size())
			k = cumulative_weights.size() - 1;
		const double lo = k > 0 ? cumulative_weights[k - 1] : 0.0;
		const double r = (xt - lo) / (cumulative_weights[k] - lo);
		x_rescaled_out = (float)std::min(std::max(r, 0.0), 1.0);
		return k;
	}

	// The probability with which sample() chooses entry k.
	double entryProbability(size_t k) const
	{
		const double lo = k > 0 ? cumulative_weights[k - 1] : 0.0;
		return (cumulative_weights[k] - lo) / total_weight;
	}

	double total_weight;
	std::vector<double> cumulative_weights; // running total after each item
	std::vector<T> items;
};
