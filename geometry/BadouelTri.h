#pragma once

#include "utils/Vec3.h"

#include <cstdint>

namespace qz
{

// A triangle prepared for a plane-then-2D ray test: its unit normal and plane distance, the two axes it is
// projected onto, and the inverse of its projected edge matrix (all 1e9 when the projected edges are parallel).
class BadouelTri
{
public:
	void set(const Vec3<float>& v0, const Vec3<float>& v1, const Vec3<float>& v2);

	float normal[3];
	float dist;
	uint32_t projection_axes[2] = {0, 1};
	float origin[2];
	float inv_edge_matrix[4]; // row by row
};

} // namespace qz
