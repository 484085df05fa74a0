#pragma once

#include "utils/Vec2.h"

#include <vector>

// Douglas-Peucker simplification of a polyline: keeps the points farther than epsilon (or exactly epsilon)
// from the chord of their segment, recursively, and always the first and last point.
class DouglasPeuckerAlg
{
public:
	DouglasPeuckerAlg() {}
	~DouglasPeuckerAlg() {}

	// Clears both outputs and fills them with the kept points and their indices, in order.
	// points must hold at least one point; epsilon >= 0.
	static void approximate(const std::vector<Vec2<float>>& points, std::vector<Vec2<float>>& out_points,
	                        std::vector<unsigned int>& out_indices, float epsilon);

	// Simplifies points[first..last], appending the first point of each final segment.
	static void doApproximate(const std::vector<Vec2<float>>& points, int first, int last,
	                          std::vector<Vec2<float>>& out_points, std::vector<unsigned int>& out_indices,
	                          float epsilon);
};
