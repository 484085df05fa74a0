#pragma once

#include <cstdint>

// One film sample: X, Y, Z (already weighted by the sampler), the film position x, y
// normalised to [0, 1] across the whole buffer (margins included), and the light layer.
struct Sample
{
	float X;
	float Y;
	float Z;
	float x;
	float y;
	uint32_t layer;
};

static_assert(sizeof(Sample) == 24, "Sample is a packed 24-byte record");
