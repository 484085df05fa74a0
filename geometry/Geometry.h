#pragma once

#include "geometry/AABBox.h"
#include "geometry/DistanceHitInfo.h"
#include "geometry/HitInfo.h"
#include "geometry/Ray.h"
#include "geometry/TexCoordEvaluator.h"
#include "utils/Plane.h"
#include "utils/RefCounted.h"
#include "utils/Vec2.h"
#include "utils/Vec4f.h"

#include <map>
#include <string>
#include <vector>

class Matrix4f;
class ObjectInterface;
class PrintOutput;
class RendererSettings;
class ThreadContext;

// A renderable shape, in its own coordinate space. Queries are const and safe to call from many
// threads at once (per-thread state lives in the ThreadContext); subdivideAndDisplace and build run once,
// on the scene-build thread, before any query.
// object: the owning scene Object when some of its materials may be null at a hit, else null; a
// candidate hit then counts only when Object::isNonNullAtHit confirms it.
// ignore_tri: a sub-element to skip, 0xFFFFFFFF for none.
// Shapes live in 16-byte aligned storage and are shared through AlignedRef<Geometry, 16>.
class Geometry : public RefCounted, public TexCoordEvaluator
{
public:
	Geometry()
	    : num_instances(0)
	{
	}
	virtual ~Geometry() {}

	// Closest accepted hit below max_t, or -1: a distance along the unit direction, in the shape's units.
	virtual double traceRay(const Ray& ray, double max_t, ThreadContext& context, const ObjectInterface* object,
	                        unsigned int ignore_tri, HitInfo& hit_out) const = 0;
	// Box of the shape in its own space (w = 1 on both corners).
	virtual const qz::AABBox& getAABBoxWS() const = 0;
	// Whether a sub-element other than ignore_tri is hit below max_t (a distance, as for traceRay).
	virtual bool doesFiniteRayHit(const Ray& ray, float max_t, ThreadContext& context, const ObjectInterface* object,
	                              unsigned int ignore_tri) const = 0;
	virtual std::string getName() const = 0;
	// Replaces hits_out with every accepted hit along the ray, unsorted; dist as for traceRay.
	virtual void getAllHits(const Ray& ray, ThreadContext& context, const ObjectInterface* object,
	                        std::vector<DistanceHitInfo>& hits_out) const = 0;
	// Shading normal at the hit, w = 0; not necessarily of unit length (interpolated).
	virtual Vec4f getShadingNormal(const HitInfo& hit) const = 0;
	// Unit geometric normal at the hit, w = 0.
	virtual Vec4f getGeometricNormal(const HitInfo& hit) const = 0;
	Vec2<float> getTexCoords(const HitInfo& hit, unsigned int uv_set) const override = 0;
	unsigned int getNumTexCoordSets() const override = 0;
	virtual void getInfoForHit(const HitInfo& hit, Vec4f& geometric_normal_out, Vec4f& shading_normal_out,
	                           unsigned int& material_index_out) const = 0;
	// Derivatives of position and shading normal per unit of the hit coordinates (u, v), w = 0.
	virtual void getPartialDerivs(const HitInfo& hit, Vec4f& dp_du, Vec4f& dp_dv, Vec4f& dn_du, Vec4f& dn_dv) const = 0;
	void getUVPartialDerivs(const HitInfo& hit, unsigned int uv_set, float& ds_du, float& ds_dv, float& dt_du,
	                        float& dt_dv) const override = 0;
	// Index into the object's material bindings of the sub-element's material.
	virtual unsigned int getMaterialIndexForTri(unsigned int /*sub_elem_index*/) const { return 0; }
	// One surface area per sub-element after to_world, in world units squared.
	virtual void getSubElementSurfaceAreas(const Matrix4f& to_world, std::vector<double>& areas_out) const = 0;
	// A point on the sub-element (w = 1) with its unit geometric normal and hit record, from two numbers
	// in [0, 1); distributed with subElementSamplingPDF.
	virtual void sampleSubElement(unsigned int sub_elem_index, const Vec2<float>& samples, Vec4f& pos_out,
	                              Vec4f& normal_out, HitInfo& hit_out) const = 0;
	// Density of sampleSubElement at pos per unit area (of the area sub_elem_area the caller passes), not
	// per solid angle; the choice of the sub-element is the caller's.
	virtual double subElementSamplingPDF(unsigned int sub_elem_index, const Vec4f& pos, double sub_elem_area) const = 0;
	// Whether the shape is the scene's environment sphere; whether sub-elements are curved (not planar).
	virtual bool isEnvSphereGeometry() const = 0;
	virtual bool areSubElementsCurved() const = 0;
	virtual void subdivideAndDisplace(ThreadContext& context, const ObjectInterface& object,
	                                  const Matrix4f& object_to_camera, double pixel_height_at_dist_one,
	                                  const std::vector<Plane<float>>& camera_clip_planes, PrintOutput& print_output,
	                                  bool verbose) = 0;
	virtual void build(const std::string& base_dir, const RendererSettings& settings, PrintOutput& print_output,
	                   bool verbose) = 0;
	// Distance in the shape's units from its origin to its farthest point.
	virtual float getBoundingRadius() const = 0;
	// Position of the hit in the shape's space, w = 1.
	virtual Vec4f positionForHitInfo(const HitInfo& hit) const = 0;

	std::map<std::string, unsigned int> material_name_to_index;
	std::map<std::string, unsigned int> uv_set_name_to_index;
	unsigned int num_instances; // scene Objects constructed on this shape; never decremented
};
