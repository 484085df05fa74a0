#pragma once

#include "integrators/ContributionSplat.h"
#include "spectral/SampleServer.h"

#include <vector>

// One Metropolis path: its primary sample vector and the splats of its last evaluation.
struct RayPath
{
	SampleServer samples;
	std::vector<ContributionSplat> splats;
};
