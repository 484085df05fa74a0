#pragma once

#include "geometry/AABBox.h"
#include "geometry/Ray.h"

#include <limits>
#include <smmintrin.h>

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
	// (negative on a miss) with hit filled. Both queries miss a ray for which rayReachesBox fails on the world
	// box with max_t (the object tree skips such an object without asking it).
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

// Whether the ray reaches the box: the slab interval (an axis whose distances hold a NaN, a ray in a face
// plane with an infinite reciprocal, does not limit, nor does the fourth lane) ends at or after 0 and not
// before it begins and, when check_max, begins at or before max_t.
inline bool rayReachesBox(const qz::AABBox& box, const Ray& ray, float max_t, bool check_max)
{
	const __m128 t1 = _mm_mul_ps(_mm_sub_ps(box.min.v, ray.start_pos.v), ray.recip_unit_dir.v);
	const __m128 t2 = _mm_mul_ps(_mm_sub_ps(box.max.v, ray.start_pos.v), ray.recip_unit_dir.v);
	const __m128 limits = _mm_and_ps(_mm_cmpord_ps(t1, t2), _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)));
	__m128 n = _mm_blendv_ps(_mm_set1_ps(-std::numeric_limits<float>::infinity()), _mm_min_ps(t1, t2), limits);
	__m128 f = _mm_blendv_ps(_mm_set1_ps(std::numeric_limits<float>::infinity()), _mm_max_ps(t1, t2), limits);
	n = _mm_max_ps(n, _mm_shuffle_ps(n, n, _MM_SHUFFLE(1, 0, 3, 2)));
	n = _mm_max_ps(n, _mm_shuffle_ps(n, n, _MM_SHUFFLE(2, 3, 0, 1)));
	f = _mm_min_ps(f, _mm_shuffle_ps(f, f, _MM_SHUFFLE(1, 0, 3, 2)));
	f = _mm_min_ps(f, _mm_shuffle_ps(f, f, _MM_SHUFFLE(2, 3, 0, 1)));
	const float near_t = _mm_cvtss_f32(n), far_t = _mm_cvtss_f32(f);
	if(!(far_t >= 0 && far_t >= near_t))
		return false;
	return !check_max || near_t <= max_t;
}
