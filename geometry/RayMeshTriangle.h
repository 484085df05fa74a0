#pragma once

#include <cstdint>

// One mesh triangle. tri_mat_index_and_flag: bit 0 = smooth shading, bits 1-31 = material index.
// inv_cross_magnitude = 1 / |(v1 - v0) x (v2 - v0)|, written by the mesh build.
class RayMeshTriangle
{
public:
	unsigned int getMatIndex() const { return tri_mat_index_and_flag >> 1; }
	bool isSmooth() const { return (tri_mat_index_and_flag & 1) != 0; }

	uint32_t vertex_indices[3];
	uint32_t uv_indices[3];
	float inv_cross_magnitude;
	uint32_t tri_mat_index_and_flag;
};
