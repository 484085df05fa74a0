#pragma once

#include "utils/Vec2.h"

#include <cstdint>

// Where on a shape a hit lies: the sub-element (triangle index, 0 for spheres) and its coordinates
// (barycentric weights of the second and third triangle vertex; for spheres azimuth and polar angle).
class HitInfo
{
public:
	HitInfo() {}
	HitInfo(uint32_t sub_elem_index_, const Vec2<float>& sub_elem_coords_)
	    : sub_elem_index(sub_elem_index_)
	    , sub_elem_coords(sub_elem_coords_)
	{
	}

	uint32_t sub_elem_index;
	Vec2<float> sub_elem_coords;
};
