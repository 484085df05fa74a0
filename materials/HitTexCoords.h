#pragma once

#include "geometry/FullHitInfo.h"
#include "geometry/TexCoordEvaluator.h"

// The texture-coordinate source of a hit: its geometry, or, without one (synthetic hits), a source with no
// UV sets that answers (0, 0).
class NoTexCoords final : public TexCoordEvaluator
{
public:
	Vec2<float> getTexCoords(const HitInfo&, unsigned int) const override { return Vec2<float>(0, 0); }
	unsigned int getNumTexCoordSets() const override { return 0; }
	void getUVPartialDerivs(const HitInfo&, unsigned int, float& ds_du, float& ds_dv, float& dt_du,
	                        float& dt_dv) const override
	{
		ds_du = 1;
		ds_dv = 0;
		dt_du = 0;
		dt_dv = 1;
	}
};

inline const TexCoordEvaluator& texCoordsForHit(const FullHitInfo& hit)
{
	static const NoTexCoords none;
	return hit.tex_coords ? *hit.tex_coords : none;
}
