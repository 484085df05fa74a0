#pragma once

// The surface-area split search of the kd-tree builders: per axis the builder offers its candidate planes (the
// counts of triangles left and right of each, and of those lying in it); the cheapest split is kept, with the
// side the in-plane triangles go to, and the largest empty margin of the node's box is recorded.
#include <algorithm>

namespace qz
{

struct KDSplitSearch
{
	// A leaf of num_tris triangles costs 4 per triangle; a split's cost is relative to the node's surface area.
	KDSplitSearch(unsigned int num_tris, float surface_area)
	    : best_cost(4.0f * (float)num_tris)
	    , inv_SA(1.0f / surface_area)
	{
	}

	// Starts the candidates of axis a over [box_min, box_max]; extent_b and extent_c: the other two extents.
	void beginAxis(int a, float box_min_, float box_max_, float extent_b, float extent_c)
	{
		axis = a;
		box_min = box_min_;
		box_max = box_max_;
		P = 2.0f * (extent_b + extent_c);
		C = 2.0f * extent_b * extent_c;
	}

	// The empty margins of the current axis below the lowest lower bound and above the highest upper bound,
	// as fractions (clamped to [0, 1]) of its extent.
	void offerEmptyMargins(float lowest_lower, float highest_upper, float extent)
	{
		const float low = std::min(std::max((lowest_lower - box_min) / extent, 0.0f), 1.0f);
		const float high = std::min(std::max((box_max - highest_upper) / extent, 0.0f), 1.0f);
		if(low > empty_frac)
		{
			empty_frac = low;
			empty_split = lowest_lower;
			empty_axis = axis;
			empty_side_low = true;
		}
		if(high > empty_frac)
		{
			empty_frac = high;
			empty_split = highest_upper;
			empty_axis = axis;
			empty_side_low = false;
		}
	}

	// A plane at s with l triangles left of it, r right of it and p in it (tried on each side).
	void offer(float s, unsigned int l, unsigned int r, unsigned int p)
	{
		if(p == 0)
			evaluate(s, l, r, 0);
		else
		{
			evaluate(s, l + p, r, 1);
			evaluate(s, l, r + p, 2);
		}
	}

	float best_cost;
	int best_axis = -1;
	float best_split = 0.0f;
	unsigned int best_left = 0, best_right = 0;
	bool planar_left = true; // side of the triangles lying in the best split's plane
	float empty_frac = 0.0f;
	float empty_split = 0.0f;
	int empty_axis = -1;
	bool empty_side_low = false;

private:
	void evaluate(float s, unsigned int l, unsigned int r, int planar)
	{
		const float SA_L = (s - box_min) * P + C;
		const float SA_R = (box_max - s) * P + C;
		const float cost = (((float)l * SA_L + (float)r * SA_R) * inv_SA) * 4.0f + 1.0f;
		if(best_cost > cost)
		{
			best_cost = cost;
			best_axis = axis;
			best_split = s;
			best_left = l;
			best_right = r;
			if(planar == 1)
				planar_left = true;
			else if(planar == 2)
				planar_left = false;
		}
	}

	float inv_SA;
	int axis = -1;
	float box_min = 0.0f, box_max = 0.0f, P = 0.0f, C = 0.0f;
};

} // namespace qz
