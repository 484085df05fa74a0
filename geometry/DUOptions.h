#pragma once

#include "utils/Matrix4f.h"
#include "utils/Plane.h"

#include <cstddef>
#include <vector>

// Settings of one subdivision and displacement run: the mesh's settings and the camera values that the
// scene's object and the world compute. Angles in radians, displacement errors in object-space distance,
// pixel_height_at_dist_one in camera-space units per pixel at distance 1, subdivide_pixel_threshold in pixels.
// A point is in view when its signed distance to every camera_clip_planes entry (object space) is <= 0.
// max_num_triangles bounds the refined mesh: a level that would exceed it fails instead of exhausting memory.
class DUOptions
{
public:
	// Far above any mesh rendered in practice; subdividing to this many takes about 10 GB.
	static constexpr size_t DEFAULT_MAX_NUM_TRIANGLES = 50000000;

	DUOptions() { object_to_camera.identity(); }

	Matrix4f object_to_camera;
	bool wrap_u = false;
	bool wrap_v = false;
	bool view_dependent_subdivision = false;
	double pixel_height_at_dist_one = 0.0;
	double subdivide_pixel_threshold = 0.0;
	double subdivide_curvature_threshold = 0.0;
	double displacement_error_threshold = 0.0;
	unsigned int max_num_subdivisions = 0;
	size_t max_num_triangles = DEFAULT_MAX_NUM_TRIANGLES;
	std::vector<Plane<float>> camera_clip_planes;
};
