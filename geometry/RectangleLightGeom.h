#pragma once

#include "geometry/AABBox.h"
#include "geometry/Basis.h"
#include "geometry/Geometry.h"
#include "utils/Vec3.h"

// A w x h rectangle in the plane z = 0, centred on the origin, facing -z; one sub-element whose hit
// coordinates (u, v) run from 0 to 1 across x and y. Hits nearer than 0.0001 are ignored. Texture
// coordinates are (0, 0) in its one UV set; it has no acceleration structure and is never subdivided.
class RectangleLightGeom final : public Geometry
{
public:
	RectangleLightGeom(double width, double height);

	double traceRay(const Ray& ray, double max_t, ThreadContext& context, const ObjectInterface* object,
	                unsigned int ignore_tri, HitInfo& hit_out) const override;
	const qz::AABBox& getAABBoxWS() const override { return box; }
	bool doesFiniteRayHit(const Ray& ray, float max_t, ThreadContext& context, const ObjectInterface* object,
	                      unsigned int ignore_tri) const override;
	std::string getName() const override { return "RectangleLightGeom"; }
	void getAllHits(const Ray& ray, ThreadContext& context, const ObjectInterface* object,
	                std::vector<DistanceHitInfo>& hits_out) const override;
	Vec4f getShadingNormal(const HitInfo& hit) const override;
	Vec4f getGeometricNormal(const HitInfo& hit) const override;
	Vec2<float> getTexCoords(const HitInfo& hit, unsigned int uv_set) const override;
	unsigned int getNumTexCoordSets() const override { return 1; }
	void getInfoForHit(const HitInfo& hit, Vec4f& geometric_normal_out, Vec4f& shading_normal_out,
	                   unsigned int& material_index_out) const override;
	void getPartialDerivs(const HitInfo& hit, Vec4f& dp_du, Vec4f& dp_dv, Vec4f& dn_du, Vec4f& dn_dv) const override;
	void getUVPartialDerivs(const HitInfo& hit, unsigned int uv_set, float& ds_du, float& ds_dv, float& dt_du,
	                        float& dt_dv) const override;
	unsigned int getMaterialIndexForTri(unsigned int) const override { return 0; }
	void getSubElementSurfaceAreas(const Matrix4f& to_world, std::vector<double>& areas_out) const override;
	void sampleSubElement(unsigned int sub_elem_index, const Vec2<float>& samples, Vec4f& pos_out, Vec4f& normal_out,
	                      HitInfo& hit_out) const override;
	double subElementSamplingPDF(unsigned int sub_elem_index, const Vec4f& pos, double sub_elem_area) const override;
	bool isEnvSphereGeometry() const override { return false; }
	bool areSubElementsCurved() const override { return false; }
	void subdivideAndDisplace(ThreadContext& context, const ObjectInterface& object, const Matrix4f& object_to_camera,
	                          double pixel_height_at_dist_one, const std::vector<Plane<float>>& camera_clip_planes,
	                          PrintOutput& print_output, bool verbose) override;
	void build(const std::string& base_dir, const RendererSettings& settings, PrintOutput& print_output,
	           bool verbose) override;
	float getBoundingRadius() const override;
	Vec4f positionForHitInfo(const HitInfo& hit) const override;

private:
	// Distance to the plane and the hit coordinates, or -1 when the ray misses the rectangle.
	double intersect(const Ray& ray, HitInfo& hit_out) const;

	qz::AABBox box;
	Vec3<double> corner;
	double width;
	double height;
	Vec3<double> normal;
	double plane_offset;
	double x_min, x_max, y_min, y_max;
	float min_hit_dist;
	Basis<double> basis;
};
