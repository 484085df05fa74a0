#pragma once

#include <cstdint>

// The light one path carries to one film position in one light layer. x and y are in the film's normalised
// coordinates. A builder emits at most one per layer per path for its own film position, never one whose
// X, Y and Z are all zero.
struct ContributionSplat
{
	float x;
	float y;
	float X;
	float Y;
	float Z;
	bool foreground; // the path met something other than the background
	int32_t layer;
};
