#pragma once

#include "utils/Vec3.h"

// One mesh vertex: position and shading normal ((0, 0, 0) when added without one and not yet computed).
class RayMeshVertex
{
public:
	RayMeshVertex() {}
	RayMeshVertex(const Vec3<float>& pos_, const Vec3<float>& normal_)
	    : pos(pos_)
	    , normal(normal_)
	{
	}

	Vec3<float> pos;
	Vec3<float> normal;
};
