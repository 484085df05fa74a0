#pragma once

#include "utils/Vec2.h"
#include "utils/Vec3.h"

// Turns a hit (its position and UV coordinates) into texture coordinates (s, t). Immutable; owned by its
// texture unit.
class TexCoordGenerator
{
public:
	virtual ~TexCoordGenerator() {}

	virtual Vec2<float> genTexCoords(const Vec3<double>& pos, const Vec2<float>& uv) const = 0;
	// Derivatives of (s, t) with respect to (u, v).
	virtual void getPartialDerivs(float& ds_du, float& ds_dv, float& dt_du, float& dt_dv) const = 0;
};
