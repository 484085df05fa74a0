/*
 * Precomputes what a ray test needs from three corners: the plane, the two axes to project on, and
 * a 2D inverse matrix. That matrix turns a projected offset from v0 into the weights of the edges
 * v0-v1 and v0-v2.
 */
#include "geometry/BadouelTri.h"

#include <cmath>

namespace qz
{

void BadouelTri::set(const Vec3<float>& v0, const Vec3<float>& v1, const Vec3<float>& v2)
{
	const float p[3][3] = {{v0.x, v0.y, v0.z}, {v1.x, v1.y, v1.z}, {v2.x, v2.y, v2.z}};
	const float e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
	const float e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
	const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
	const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
	for(int i = 0; i < 3; ++i)
		normal[i] = n[i] / len;
	dist = normal[0] * p[0][0] + normal[1] * p[0][1] + normal[2] * p[0][2];

	// Drops the axis where the normal is largest, which leaves the largest projected area. Ties
	// prefer dropping x, then y.
	const float ax = std::fabs(normal[0]), ay = std::fabs(normal[1]), az = std::fabs(normal[2]);
	if(ax >= ay && ax >= az)
		projection_axes[0] = 1, projection_axes[1] = 2;
	else if(ax >= ay)
		projection_axes[0] = 0, projection_axes[1] = 1;
	else if(ay >= az)
		projection_axes[0] = 0, projection_axes[1] = 2;
	else
		projection_axes[0] = 0, projection_axes[1] = 1;

	const uint32_t i = projection_axes[0], j = projection_axes[1];
	origin[0] = p[0][i];
	origin[1] = p[0][j];
	const float a_i = p[1][i] - p[0][i], a_j = p[1][j] - p[0][j];
	const float b_i = p[2][i] - p[0][i], b_j = p[2][j] - p[0][j];
	// Up to sign this is the dropped component of the unnormalised normal. With corners (0,0,0),
	// (2,0,0), (0,4,0) it is 8 and the matrix is 0.5, 0, 0, 0.25, so the point (1,1) gives 0.5 and
	// 0.25.
	const float det = a_i * b_j - b_i * a_j;
	const float inv = 1 / det;
	const bool det_ok = !(std::fabs(det) < 1e-8f); // NaN passes
	const bool inv_ok = !std::isinf(inv);          // NaN passes
	if(det_ok && inv_ok)
	{
		inv_edge_matrix[0] = b_j * inv;
		inv_edge_matrix[1] = -b_i * inv;
		inv_edge_matrix[2] = -a_j * inv;
		inv_edge_matrix[3] = a_i * inv;
	}
	else
		for(float& m : inv_edge_matrix)
			m = 1e9f;
}

} // namespace qz
