#pragma once

#include "geometry/AABBox.h"

namespace qz
{
class Tree;
}

class HitInfo;
class Ray;
class TexCoordEvaluator;
class ThreadContext;

// The geometry layer's view of one instance of a shape in the scene; the scene's Object implements it.
// The triangle trees and spheres ask isNonNullAtHit for every candidate hit when an object is passed to
// their queries.
class ObjectInterface
{
public:
	virtual ~ObjectInterface() {}

	// False when the material bound at the hit (distance t along the ray's unit direction on sub-element
	// element, coordinates u, v) is null there, so that the ray passes through.
	virtual bool isNonNullAtHit(ThreadContext& context, const Ray& ray, double t, unsigned int element, float u,
	                            float v) const = 0;

	// Subdivision and displacement (scene-build thread). The defaults describe an object without displacing
	// materials; the scene's Object answers from its material bindings (mat_index indexes them directly).
	// Whether any material bound to the object displaces its surface.
	virtual bool hasDisplacingMaterial() const { return false; }
	// Whether the material bound at mat_index displaces.
	virtual bool isMaterialDisplacing(unsigned int /*mat_index*/) const { return false; }
	// Displacement of the material bound at mat_index at the texture coordinates that tex_coords supplies:
	// an object-space distance along the vertex normal; 0 for a material that does not displace.
	virtual float evaluateDisplacement(ThreadContext& /*context*/, const HitInfo& /*hit*/, unsigned int /*mat_index*/,
	                                   const TexCoordEvaluator& /*tex_coords*/) const
	{
		return 0.0f;
	}

	// Object-tree queries. The defaults describe an object that the tree never holds; the scene's Object
	// answers from its geometry, transform path and world box.
	// World-space box over the object's whole transform path (fourth lanes 1).
	virtual qz::AABBox getWorldAABBox() const { return qz::AABBox(Vec4f(0, 0, 0, 1), Vec4f(0, 0, 0, 1)); }
	// Position in the world's object list (0, 1, ...); sizes and indexes the per-thread mailbox.
	virtual int getObjectIndex() const { return 0; }
	virtual bool isEnvSphereGeometry() const { return false; }
	// The bounding radius of the object's geometry in its own space.
	virtual float getGeometryBoundingRadius() const { return 0.0f; }
	// Closest hit below max_t of the world-space ray at time, skipping sub-element ignore_tri: its distance
	// (negative on a miss) with hit filled. The object clips the ray to its world box first.
	virtual float traceRay(const Ray& /*ray*/, float /*max_t*/, double /*time*/, ThreadContext& /*context*/,
	                       unsigned int /*ignore_tri*/, HitInfo& /*hit*/) const
	{
		return -1.0f;
	}
	// Whether a sub-element other than ignore_tri is hit below max_t.
	virtual bool doesFiniteRayHit(const Ray& /*ray*/, float /*max_t*/, double /*time*/, ThreadContext& /*context*/,
	                              unsigned int /*ignore_tri*/) const
	{
		return false;
	}
	// A triangle tree whose traceRay and doesFiniteRayHit, given null_test_object_out as their object, answer
	// exactly as this object's own (the object places the tree's mesh unmoved and leaves the box test to the
	// tree); null when the object answers itself. The object tree asks once, when it is built.
	virtual const qz::Tree* getWorldSpaceTree(const ObjectInterface*& /*null_test_object_out*/) const
	{
		return nullptr;
	}
};
