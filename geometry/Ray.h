#pragma once

#include "utils/Vec4f.h"

// A ray: hits at t < min_t are ignored; the point at distance t is start_pos + t * unit_dir.
// recip_unit_dir is the component-wise reciprocal of unit_dir, for slab tests. 16-byte aligned.
class alignas(16) Ray
{
public:
	float min_t;
	Vec4f start_pos;
	Vec4f unit_dir;
	Vec4f recip_unit_dir;
};
