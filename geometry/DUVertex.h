#pragma once

#include "utils/Vec3.h"

#include <cstdint>

// One working vertex of mesh refinement (object space). A vertex made by subdivision remembers the two end
// vertices of its edge (smaller index first); when anchored, its position is always forced to their midpoint.
// displacement: the object-space distance along the normal last applied by DisplacementUtils::displace.
class DUVertex
{
public:
	DUVertex()
	    : anchored(false)
	    , adjacent_vert_0(0)
	    , adjacent_vert_1(0)
	    , displacement(0.0f)
	{
	}
	DUVertex(const Vec3<float>& pos_, const Vec3<float>& normal_)
	    : pos(pos_)
	    , normal(normal_)
	    , anchored(false)
	    , adjacent_vert_0(0)
	    , adjacent_vert_1(0)
	    , displacement(0.0f)
	{
	}

	Vec3<float> pos;
	Vec3<float> normal;
	bool anchored;
	uint32_t adjacent_vert_0;
	uint32_t adjacent_vert_1;
	float displacement;
};
