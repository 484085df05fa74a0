#pragma once

#include "geometry/HitInfo.h"

// One entry of an all-hits query: the hit and its distance along the ray.
class DistanceHitInfo final : public HitInfo
{
public:
	DistanceHitInfo() {}
	DistanceHitInfo(uint32_t sub_elem_index_, const Vec2<float>& sub_elem_coords_, float dist_)
	    : HitInfo(sub_elem_index_, sub_elem_coords_)
	    , dist(dist_)
	{
	}

	float dist;
};
