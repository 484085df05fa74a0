/*
 * Walks a polygon's edges and keeps the inner vertices plus the points where edges cross the
 * plane; the multi-plane form feeds each result into the next plane.
 */
#include "geometry/TriBoxIntersection.h"

namespace
{

inline float signedDist(const Plane<float>& plane, const Vec3<float>& p)
{
	return plane.normal.x * p.x + plane.normal.y * p.y + plane.normal.z * p.z - plane.d;
}

// The callers pass da and db from different sides, at most one of them zero, so the divisor is not
// 0. With da = -1 and db = 3, t is 0.25, a quarter of the way from a to b.
inline Vec3<float> crossing(const Vec3<float>& a, const Vec3<float>& b, float da, float db)
{
	const float t = da / (da - db);
	const float s = 1.0f - t;
	return Vec3<float>(t * b.x + s * a.x, t * b.y + s * a.y, t * b.z + s * a.z);
}

} // namespace

void TriBoxIntersection::clipPolyToPlaneHalfSpace(const Plane<float>& plane, const std::vector<Vec3<float>>& in,
                                                  std::vector<Vec3<float>>& out)
{
	out.clear();
	const size_t n = in.size();
	for(size_t i = 0; i < n; ++i)
	{
		const size_t j = (i + 1) % n;
		const float di = signedDist(plane, in[i]);
		const float dj = signedDist(plane, in[j]);
		if(di <= 0.0f)
		{
			out.push_back(in[i]);
			if(dj > 0.0f)
				out.push_back(crossing(in[i], in[j], di, dj));
		}
		else if(dj <= 0.0f)
		{
			out.push_back(crossing(in[i], in[j], di, dj));
		}
	}
}

void TriBoxIntersection::clipPolyToPlaneHalfSpaces(const std::vector<Plane<float>>& planes,
                                                   const std::vector<Vec3<float>>& in, std::vector<Vec3<float>>& out)
{
	std::vector<Vec3<float>> working = in;
	out = in;
	for(const Plane<float>& plane : planes)
	{
		// The single-plane clip clears out before it reads in, so the two must be separate
		// vectors; hence the working copy.
		clipPolyToPlaneHalfSpace(plane, working, out);
		working = out;
	}
}
