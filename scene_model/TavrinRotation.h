#pragma once

#include "scene_model/TavrinMaths.h"
#include "utils/Reference.h"

namespace Tavrin
{

// A rotation as written in a scene file.
class TavrinRotation : public RefCounted
{
public:
	virtual ~TavrinRotation() {}
};

// Nine values, row by row.
class TavrinMatrixRotation final : public TavrinRotation
{
public:
	double matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// A turn of angle (radians) about axis; the axis is kept as written, not normalised.
class TavrinAxisRotation final : public TavrinRotation
{
public:
	Reference<Tavrin::Vec3> axis;
	double angle = 0;
};

} // namespace Tavrin
