#pragma once

#include "geometry/Geometry.h"

#include <memory>

class AdaptiveDistribution2D;
class SkyModelInterface;

// v with its fourth lane cleared.
inline Vec4f maskWToZero(const Vec4f& v)
{
	return Vec4f(_mm_and_ps(v.v, _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1))));
}

// The background's shape: a sphere of radius r about the world origin enclosing the scene, seen from inside
// (inward normals, no null-material tests). Samples points from the sky model (mixed with the uniform
// sphere), else from the importance distribution over (phi / 2 pi, theta / pi) that the world sets, else
// uniformly. The sky model is not owned; the distribution is, once set.
class EnvSphereGeometry final : public Geometry
{
public:
	EnvSphereGeometry(double radius, const SkyModelInterface* sky_model);
	~EnvSphereGeometry() override;

	// Takes ownership.
	void setDistribution(std::unique_ptr<AdaptiveDistribution2D> distribution);
	const AdaptiveDistribution2D* getDistribution() const { return distribution.get(); }

	double traceRay(const Ray& ray, double max_t, ThreadContext& context, const ObjectInterface* object,
	                unsigned int ignore_tri, HitInfo& hit_out) const override;
	const qz::AABBox& getAABBoxWS() const override { return aabbox; }
	bool doesFiniteRayHit(const Ray& ray, float max_t, ThreadContext& context, const ObjectInterface* object,
	                      unsigned int ignore_tri) const override;
	std::string getName() const override { return "EnvSphereGeometry"; }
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
	void getSubElementSurfaceAreas(const Matrix4f& to_world, std::vector<double>& areas_out) const override;
	void sampleSubElement(unsigned int sub_elem_index, const Vec2<float>& samples, Vec4f& pos_out, Vec4f& normal_out,
	                      HitInfo& hit_out) const override;
	double subElementSamplingPDF(unsigned int sub_elem_index, const Vec4f& pos, double sub_elem_area) const override;
	bool isEnvSphereGeometry() const override { return true; }
	bool areSubElementsCurved() const override { return true; }
	void subdivideAndDisplace(ThreadContext&, const ObjectInterface&, const Matrix4f&, double,
	                          const std::vector<Plane<float>>&, PrintOutput&, bool) override
	{
	}
	void build(const std::string&, const RendererSettings&, PrintOutput&, bool) override {}
	float getBoundingRadius() const override { return (float)radius; }
	Vec4f positionForHitInfo(const HitInfo& hit) const override;

private:
	double selfIntersectionEpsilon() const { return double(0.0003f) * radius; }
	Vec2<float> hitCoords(const Ray& ray, double t) const;

	std::unique_ptr<AdaptiveDistribution2D> distribution;
	qz::AABBox aabbox;
	const SkyModelInterface* sky_model;
	double radius;
	double radius_squared;
	double recip_radius;
};
