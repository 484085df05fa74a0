#pragma once

#include "geometry/Geometry.h"

// An exact sphere of radius r about the origin of its own space, with one sub-element (the whole surface).
// Hit coordinates are (azimuth phi in [-pi, pi], polar angle theta in [0, pi]), also its only uv set.
// Hits nearer than 0.0003 r to the ray start are ignored (in place of the ray's min_t), so rays leaving the
// surface do not hit it again.
class RaySphere final : public Geometry
{
public:
	explicit RaySphere(double radius);
	~RaySphere() override;

	double traceRay(const Ray& ray, double max_t, ThreadContext& context, const ObjectInterface* object,
	                unsigned int ignore_tri, HitInfo& hit_out) const override;
	const qz::AABBox& getAABBoxWS() const override { return aabbox; }
	bool doesFiniteRayHit(const Ray& ray, float max_t, ThreadContext& context, const ObjectInterface* object,
	                      unsigned int ignore_tri) const override;
	std::string getName() const override { return "RaySphere"; }
	void getAllHits(const Ray& ray, ThreadContext& context, const ObjectInterface* object,
	                std::vector<DistanceHitInfo>& hits_out) const override;
	Vec4f getShadingNormal(const HitInfo& hit) const override { return getGeometricNormal(hit); }
	Vec4f getGeometricNormal(const HitInfo& hit) const override;
	Vec2<float> getTexCoords(const HitInfo& hit, unsigned int uv_set) const override;
	unsigned int getNumTexCoordSets() const override { return 1; }
	void getInfoForHit(const HitInfo& hit, Vec4f& geometric_normal_out, Vec4f& shading_normal_out,
	                   unsigned int& material_index_out) const override;
	void getPartialDerivs(const HitInfo& hit, Vec4f& dp_du, Vec4f& dp_dv, Vec4f& dn_du, Vec4f& dn_dv) const override;
	void getUVPartialDerivs(const HitInfo& hit, unsigned int uv_set, float& ds_du, float& ds_dv, float& dt_du,
	                        float& dt_dv) const override;
	unsigned int getMaterialIndexForTri(unsigned int /*sub_elem_index*/) const override { return 0; }
	void getSubElementSurfaceAreas(const Matrix4f& to_world, std::vector<double>& areas_out) const override;
	void sampleSubElement(unsigned int sub_elem_index, const Vec2<float>& samples, Vec4f& pos_out, Vec4f& normal_out,
	                      HitInfo& hit_out) const override;
	double subElementSamplingPDF(unsigned int sub_elem_index, const Vec4f& pos, double sub_elem_area) const override;
	bool isEnvSphereGeometry() const override { return false; }
	bool areSubElementsCurved() const override { return true; }
	void subdivideAndDisplace(ThreadContext& context, const ObjectInterface& object, const Matrix4f& object_to_camera,
	                          double pixel_height_at_dist_one, const std::vector<Plane<float>>& camera_clip_planes,
	                          PrintOutput& print_output, bool verbose) override;
	void build(const std::string& base_dir, const RendererSettings& settings, PrintOutput& print_output,
	           bool verbose) override;
	float getBoundingRadius() const override { return (float)radius; }
	Vec4f positionForHitInfo(const HitInfo& hit) const override;

	double getRadius() const { return radius; }

private:
	double selfIntersectionEpsilon() const { return double(0.0003f) * radius; }
	// The angles of the hit at distance t.
	Vec2<float> hitCoords(const Ray& ray, double t) const;

	qz::AABBox aabbox;
	double radius;
	double radius_squared;
	double recip_radius;
};
