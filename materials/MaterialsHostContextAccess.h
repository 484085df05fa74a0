#pragma once

#include "lang/HostContext.h"

// The shading language's view of material-level scene data: a material's texture units, a geometry's UV sets
// and a hit record's shading normal. The hit object's transform lies above this layer: getObjectSpacePos
// answers false here, and the scene layer may install a subclass that answers it.
class MaterialsHostContextAccess : public Lang::HostContextAccess
{
public:
	unsigned int getNumTextures(const Material& material) const override;
	Vec3<float> evalTexture(const Material& material, unsigned int index, const Vec2<float>& uv) const override;
	unsigned int getNumTexCoordSets(const TexCoordEvaluator& evaluator) const override;
	Vec2<float> getTexCoords(const TexCoordEvaluator& evaluator, const HitInfo* hit_info,
	                         unsigned int set) const override;
	Vec4f getShadingNormal(const FullHitInfo& full_hit_info) const override;
	bool getObjectSpacePos(const FullHitInfo& full_hit_info, Vec3<float>& pos_out) const override;

	// Installs one process-wide instance (idempotent).
	static void install();
};
