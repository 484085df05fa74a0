#pragma once

#include <cstdint>

// One bucket of captured scatter: 16 reserved bytes (zero, kept in the stream form) and the accumulated weight.
struct CaptureBucket
{
	uint8_t reserved[16] = {};
	float total = 0.f;
};

static_assert(sizeof(CaptureBucket) == 20);
