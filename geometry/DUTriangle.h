#pragma once

#include <cstdint>

// One element of mesh refinement: a triangle (dimension 2) or a boundary edge along an open border
// (dimension 1, using the first two vertex and UV indices; the third ones and tri_mat_index hold 666).
// uv_indices are UV tuple indices: set s of tuple t is entry t * num_uv_sets + s of the UV list.
class DUTriangle
{
public:
	DUTriangle() {}
	DUTriangle(uint32_t v0, uint32_t v1, uint32_t v2, uint32_t uv0, uint32_t uv1, uint32_t uv2, uint32_t mat,
	           uint32_t dim)
	    : vertex_indices{v0, v1, v2}
	    , uv_indices{uv0, uv1, uv2}
	    , tri_mat_index(mat)
	    , dimension(dim)
	{
	}

	uint32_t vertex_indices[3];
	uint32_t uv_indices[3];
	uint32_t tri_mat_index;
	uint32_t dimension;
};
