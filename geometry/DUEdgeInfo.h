#pragma once

#include <cstdint>

// What one subdivision level knows of an edge: its midpoint vertex (valid once a triangle on it was split),
// how many split triangles use it, and whether it is an open border.
class DUEdgeInfo
{
public:
	uint32_t midpoint_vert_index = 0;
	uint32_t num_adjacent_subdivided_tris = 0;
	bool border = false;
};
