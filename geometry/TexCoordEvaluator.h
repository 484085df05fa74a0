#pragma once

#include "geometry/HitInfo.h"
#include "utils/Vec2.h"

// What materials read texture coordinates through when they evaluate a texture at a hit.
// Implementations do not check uv_set; callers keep it below getNumTexCoordSets().
// getTexCoords: the (s, t) texture coordinates of the set at the hit; getUVPartialDerivs: their derivatives
// per unit of the hit coordinates (u, v); getNumTexCoordSets: a count of sets.
class TexCoordEvaluator
{
public:
	virtual ~TexCoordEvaluator() {}

	virtual Vec2<float> getTexCoords(const HitInfo& hit, unsigned int uv_set) const = 0;
	virtual unsigned int getNumTexCoordSets() const = 0;
	virtual void getUVPartialDerivs(const HitInfo& hit, unsigned int uv_set, float& ds_du, float& ds_dv, float& dt_du,
	                                float& dt_dv) const = 0;
};
