#include "utils/DouglasPeuckerAlg.h"

#include <cassert>
#include <cmath>

void DouglasPeuckerAlg::approximate(const std::vector<Vec2<float>>& points, std::vector<Vec2<float>>& out_points,
                                    std::vector<unsigned int>& out_indices, float epsilon)
{
	assert(!points.empty());
	out_points.clear();
	out_indices.clear();
	if(points.empty())
		return;
	const int last = (int)points.size() - 1;
	doApproximate(points, 0, last, out_points, out_indices, epsilon);
	out_points.push_back(points[last]);
	out_indices.push_back((unsigned int)last);
}

void DouglasPeuckerAlg::doApproximate(const std::vector<Vec2<float>>& points, int first, int last,
                                      std::vector<Vec2<float>>& out_points, std::vector<unsigned int>& out_indices,
                                      float epsilon)
{
	// The recursion (first, split) then (split, last), with an explicit stack of pending right halves so that
	// long polylines cannot exhaust the thread's stack.
	std::vector<int> pending_lasts;
	for(;;)
	{
		const Vec2<float>& a = points[first];
		const Vec2<float>& b = points[last];
		const float dy = b.y - a.y;
		const float dx = a.x - b.x;
		const float recip_len = 1.0f / std::sqrt(dy * dy + dx * dx);

		float d_max = -1.0f;
		int split = first;
		for(int i = first + 1; i < last; ++i)
		{
			const Vec2<float>& p = points[i];
			const float d = std::fabs(((a.x - p.x) * dy + (a.y - p.y) * dx) * recip_len);
			if(d > d_max)
			{
				d_max = d;
				split = i;
			}
		}

		// split > first guards against a negative epsilon splitting without end.
		if(split > first && d_max >= epsilon)
		{
			pending_lasts.push_back(last);
			last = split;
			continue;
		}
		out_points.push_back(a);
		out_indices.push_back((unsigned int)first);
		if(pending_lasts.empty())
			return;
		first = last;
		last = pending_lasts.back();
		pending_lasts.pop_back();
	}
}
