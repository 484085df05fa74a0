#pragma once

#include "utils/Plane.h"
#include "utils/Vec3.h"

#include <vector>

// Convex polygon clipping against plane half-spaces (Sutherland-Hodgman), keeping the part with
// signed distance dot(normal, p) - d <= 0. A polygon is its vertices in order, the last joined to the first.
class TriBoxIntersection
{
public:
	// out receives the part of in on the inner side of plane. A vertex on the plane counts as inside.
	static void clipPolyToPlaneHalfSpace(const Plane<float>& plane, const std::vector<Vec3<float>>& in,
	                                     std::vector<Vec3<float>>& out);

	// Clips in against every plane in list order; out receives the final result.
	// With an empty plane list out receives a copy of in.
	static void clipPolyToPlaneHalfSpaces(const std::vector<Plane<float>>& planes, const std::vector<Vec3<float>>& in,
	                                      std::vector<Vec3<float>>& out);
};
