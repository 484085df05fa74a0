#pragma once

#include "geometry/TexCoordEvaluator.h"

#include <vector>

// Texture coordinates for displacement evaluation: one (s, t) per UV set, filled by the caller before each
// evaluation, whatever the hit; no derivatives (all four are 0).
class DUTexCoordEvaluator final : public TexCoordEvaluator
{
public:
	Vec2<float> getTexCoords(const HitInfo& /*hit*/, unsigned int uv_set) const override { return texcoords[uv_set]; }
	unsigned int getNumTexCoordSets() const override { return (unsigned int)texcoords.size(); }
	void getUVPartialDerivs(const HitInfo& /*hit*/, unsigned int /*uv_set*/, float& ds_du, float& ds_dv, float& dt_du,
	                        float& dt_dv) const override
	{
		ds_du = ds_dv = dt_du = dt_dv = 0.0f;
	}

	std::vector<Vec2<float>> texcoords;
};
