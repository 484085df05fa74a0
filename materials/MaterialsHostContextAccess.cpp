/*
 * Answers the shading language's queries about textures, UV sets and shading normals by forwarding
 * each to the object passed in. The class keeps no state of its own, so a single const instance is
 * enough. Object-space position is declined with false and its output left untouched.
 */
#include "materials/MaterialsHostContextAccess.h"

#include "geometry/FullHitInfo.h"
#include "geometry/TexCoordEvaluator.h"
#include "materials/Material.h"
#include "materials/TextureUnit.h"

unsigned int MaterialsHostContextAccess::getNumTextures(const Material& material) const
{
	return (unsigned int)material.getTextures().size();
}

Vec3<float> MaterialsHostContextAccess::evalTexture(const Material& material, unsigned int index,
                                                    const Vec2<float>& uv) const
{
	// index must be below getNumTextures, since the vector access does no range check.
	const Colour3<float> c = material.getTextures()[index]->evalColour3(uv);
	return Vec3<float>(c.r, c.g, c.b);
}

unsigned int MaterialsHostContextAccess::getNumTexCoordSets(const TexCoordEvaluator& evaluator) const
{
	return evaluator.getNumTexCoordSets();
}

Vec2<float> MaterialsHostContextAccess::getTexCoords(const TexCoordEvaluator& evaluator, const HitInfo* hit_info,
                                                     unsigned int set) const
{
	return hit_info ? evaluator.getTexCoords(*hit_info, set) : Vec2<float>(0, 0);
}

Vec4f MaterialsHostContextAccess::getShadingNormal(const FullHitInfo& full_hit_info) const
{
	return full_hit_info.shading_normal;
}

bool MaterialsHostContextAccess::getObjectSpacePos(const FullHitInfo&, Vec3<float>&) const
{
	return false;
}

void MaterialsHostContextAccess::install()
{
	// Static, because the pointer handed over is used after this call returns. An access object
	// that was set earlier, such as a subclass, is kept.
	static const MaterialsHostContextAccess access;
	if(!Lang::getHostContextAccess())
		Lang::setHostContextAccess(&access);
}
