#pragma once

#include "geometry/HitInfo.h"
#include "utils/ConPrint.h"
#include "utils/Matrix4f.h"
#include "utils/StringUtils.h"
#include "utils/Vec4f.h"

#include <cmath>

class Object;
class Medium;
class Material;
class TexCoordEvaluator;

// The record of one ray-surface hit, filled by the world (exterior medium null) and extended by the path
// builders; read by every material, material parameter and object query at the hit. Plain record, no
// constructor. The hit object is the scene's Object; this layer only stores the pointer.
class alignas(16) FullHitInfo
{
public:
	// The hit object's material for the hit's sub-element. Defined by the scene layer, which owns Object
	// (Object::getMaterialForHit); the hit object must not be null.
	Material* hitMaterial() const;

	// Five lines through conPrint: hitpos, original_geometric_normal, geometric_normal, sub_elem_index,
	// sub_elem_coords.
	void debugPrint() const;

	// Fills the shading basis from the shading normal: tangent by the shared rule (|nx| > |ny|: (-nz, 0, nx),
	// else (0, nz, -ny), normalised), bitangent n x t, the normal, then (0, 0, 0, 1).
	void setShadingBasisFromNormal();

	Vec4f geometric_normal;          // unit, turned against the incoming ray
	Vec4f original_geometric_normal; // unit, as the surface defines it
	Matrix4f shading_basis;          // column-major: tangent, bitangent, shading normal, (0, 0, 0, 1)
	Vec4f shading_normal;            // unit, bump applied, on geometric_normal's side
	const Object* hit_object;        // null when nothing was hit
	const Medium* exterior_medium;   // null as filled by the world
	Vec4f hitpos;                    // w = 1
	HitInfo hit_info;
	// How far along geometric_normal a ray leaving hitpos starts (World::surfaceOffset); 0 for a point off any
	// surface (lens, medium). Set by the world for its hits and by the builders for the points they sample.
	float spawn_offset;
	// The hit object's geometry as the texture-coordinate source (what Object::getTexCoords reads); null
	// when nothing was hit. Set together with hit_object.
	const TexCoordEvaluator* tex_coords;
};

// The shading tangent for a unit normal n, by the rule above (w = 0).
inline Vec4f shadingTangentForNormal(const Vec4f& n)
{
	if(std::fabs(n.x) > std::fabs(n.y))
	{
		const float r = 1.0f / std::sqrt(n.x * n.x + n.z * n.z);
		return Vec4f(-n.z * r, 0, n.x * r, 0);
	}
	const float r = 1.0f / std::sqrt(n.y * n.y + n.z * n.z);
	return Vec4f(0, n.z * r, -n.y * r, 0);
}

inline void FullHitInfo::debugPrint() const
{
	conPrint("hitpos: " + hitpos.toString());
	conPrint("original_geometric_normal: " + original_geometric_normal.toString());
	conPrint("geometric_normal: " + geometric_normal.toString());
	conPrint("sub_elem_index: " + ::toString(hit_info.sub_elem_index));
	conPrint("sub_elem_coords: " + hit_info.sub_elem_coords.toString());
}

inline void FullHitInfo::setShadingBasisFromNormal()
{
	const Vec4f n(shading_normal.x, shading_normal.y, shading_normal.z, 0);
	const Vec4f t = shadingTangentForNormal(n);
	shading_basis = Matrix4f(t, cross(n, t), shading_normal, Vec4f(0, 0, 0, 1));
}
