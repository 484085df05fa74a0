#pragma once

#include "utils/Colour3.h"

#include <memory>
#include <ostream>
#include <string>

class Distribution2;
class ThreadContext;

namespace SmartPT
{

class SPTCellData;

// The arrival-direction density of one disc: a 64 x 64 grid over the (u, v) square of a cell's hits,
// each value the nearest-10 density count / (pi R^2) (0 where 10 hits are not within 0.25), tabulated as
// a Distribution2 when anything is positive. Cells compile independently (one context each).
class SPTDistribution
{
public:
	SPTDistribution();
	~SPTDistribution();
	SPTDistribution(SPTDistribution&&) noexcept;
	SPTDistribution& operator=(SPTDistribution&&) noexcept;

	// Sets valid; a cell without hits leaves the previous distribution in place.
	void compile(ThreadContext& context, const SPTCellData& cell);

	// The density as an 800 x 800 false-colour picture (colourForDensity, gamma 0.4545). Throws
	// Tavrin::Exception when it cannot write. Requires a distribution (valid after compile).
	void plot(const std::string& path);

	void print(std::ostream& out) const;

	const Distribution2* getDistribution() const { return distribution.get(); }

	bool valid;

private:
	std::unique_ptr<Distribution2> distribution;
};

// False colour for density d of maximum m: blue to cyan, cyan to green, green to yellow, yellow to red
// over the four quarters of [0, m].
Colour3<float> colourForDensity(float d, float m);

} // namespace SmartPT
