#pragma once

#include "geometry/Ray.h"
#include "scene/World.h"

#include <cmath>

// The ray that tests whether anything lies between two points of a path (a shadow ray to a light point, or the
// join of two subpaths). An end that lies on a surface (unit geometric normal n) may lie off it by its offset
// (World::surfaceOffset; 0 off any surface), so the test leaves out the stretch next to each end over which the
// segment is within that offset of the end's surface: the offset over the cosine between the segment and n. The
// stretch is cut along the segment itself, so that the segment keeps its line (moving its start along n would
// move it past the edges of occluders by as much as the offset). length is what is left to test; ends too close
// to their surfaces' planes to tell an occluder between them leave 0.
inline void makeJoinRay(const Vec4f& p, const Vec4f& n_p, float offset_p, const Vec4f& q, const Vec4f& n_q,
                        float offset_q, Ray& ray, float& length)
{
	const Vec4f pq(q.x - p.x, q.y - p.y, q.z - p.z, 0);
	const float d = pq.length();
	const Vec4f w = d > 0 ? pq / d : Vec4f(0, 0, 1, 0);
	const float skip_p = offset_p > 0 ? offset_p / std::fabs(dot(w, n_p)) : 0.0f;
	const float skip_q = offset_q > 0 ? offset_q / std::fabs(dot(w, n_q)) : 0.0f;
	length = d - skip_p - skip_q;
	if(!(length > 0))
	{
		length = 0;
		World::makeRay(p, w, ray);
		return;
	}
	World::makeRay(p + w * skip_p, w, ray);
}
