#pragma once

#include "integrators/ContributionSplat.h"

#include <string>
#include <vector>

class SampleServer;

// Builds one light path from one primary sample vector and returns the light it carries as splats.
// Every random decision reads the next primary sample, so the Metropolis sampler can mutate paths by
// mutating their samples. One render thread.
class PathBuilder
{
public:
	virtual ~PathBuilder() {}
	// Empties splats first; true when at least one splat was left in it.
	virtual bool buildPathForSamples(SampleServer& samples, std::vector<ContributionSplat>& splats) = 0;
	virtual std::string getStats(double a, double b) = 0;
	virtual void resetStats() = 0;
};
