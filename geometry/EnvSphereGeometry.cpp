/*
 * Intersects rays with an origin-centred sphere, and draws points on it together with the matching
 * area density. The angles (phi, theta) link the methods: ray hits and sampled points both store
 * them as sub-element coordinates, and normals, positions, texture coordinates and derivatives are
 * computed from those alone. The sampler and its density pick their strategy in the same order,
 * sky model, then distribution, then uniform, so a change to one must be mirrored in the other.
 */
#include "geometry/EnvSphereGeometry.h"

#include "geometry/SkyModelInterface.h"
#include "geometry/SphereParameterisation.h"
#include "spectral/AdaptiveDistribution2D.h"

#include <algorithm>
#include <cmath>

EnvSphereGeometry::EnvSphereGeometry(double radius_, const SkyModelInterface* sky_model_)
    : sky_model(sky_model_)
    , radius(radius_)
    , radius_squared(radius_ * radius_)
    , recip_radius(1.0 / radius_)
{
	const float r = (float)radius_;
	aabbox = qz::AABBox(Vec4f(-r, -r, -r, 1), Vec4f(r, r, r, 1));
	// All three names resolve to index 0, the single UV set.
	uv_set_name_to_index["default"] = 0;
	uv_set_name_to_index["albedo"] = 0;
	uv_set_name_to_index["bump"] = 0;
}

// Defined here because the header only forward-declares AdaptiveDistribution2D, and destroying the
// unique_ptr needs the complete type.
EnvSphereGeometry::~EnvSphereGeometry() {}

void EnvSphereGeometry::setDistribution(std::unique_ptr<AdaptiveDistribution2D> distribution_)
{
	// Any previous distribution is destroyed, so pointers obtained earlier from getDistribution()
	// become dangling.
	distribution = std::move(distribution_);
}

// Gives phi in [-pi, pi] and theta in [0, pi]. The clamp matters near the poles, where rounding
// can push z / radius past 1 and acosf would return NaN.
Vec2<float> EnvSphereGeometry::hitCoords(const Ray& ray, double t) const
{
	const Vec4f p = ray.start_pos + ray.unit_dir * (float)t;
	return Vec2<float>((float)std::atan2((double)p.y, (double)p.x),
	                   acosf(std::clamp(p.z * (float)recip_radius, -1.0f, 1.0f)));
}

// Solves t * t + B * t + C = 0, whose leading coefficient is 1 only because the direction is unit
// length. max_t is not applied here; doesFiniteRayHit does that.
double EnvSphereGeometry::traceRay(const Ray& ray, double /*max_t*/, ThreadContext& /*context*/,
                                   const ObjectInterface* /*object*/, unsigned int /*ignore_tri*/,
                                   HitInfo& hit_out) const
{
	hit_out.sub_elem_index = 0;
	const double ox = ray.start_pos.x, oy = ray.start_pos.y, oz = ray.start_pos.z;
	const double dx = ray.unit_dir.x, dy = ray.unit_dir.y, dz = ray.unit_dir.z;
	const double B = 2 * (dx * ox + dy * oy + dz * oz);
	const double D = B * B - 4 * (ox * ox + oy * oy + oz * oz - radius_squared);
	if(D < 0)
		return -1;
	double t = (-B - std::sqrt(D)) / 2;
	// From inside the sphere the near root is negative, so the far root is taken. With radius 10
	// and a start at the centre, B = 0 and D = 400, giving -10 and then 10.
	if(!(t > selfIntersectionEpsilon()))
		t = (std::sqrt(D) - B) / 2;
	hit_out.sub_elem_coords = hitCoords(ray, t);
	return t;
}

bool EnvSphereGeometry::doesFiniteRayHit(const Ray& ray, float max_t, ThreadContext& context,
                                         const ObjectInterface* object, unsigned int ignore_tri) const
{
	HitInfo hit;
	const double t = traceRay(ray, (double)max_t, context, object, ignore_tri, hit);
	// The lower bound is needed because traceRay can return a root behind the start point, as well
	// as -1 for a miss.
	return t >= selfIntersectionEpsilon() && t < (double)max_t;
}

void EnvSphereGeometry::getAllHits(const Ray& ray, ThreadContext& /*context*/, const ObjectInterface* /*object*/,
                                   std::vector<DistanceHitInfo>& hits_out) const
{
	hits_out.clear();
	const double ox = ray.start_pos.x, oy = ray.start_pos.y, oz = ray.start_pos.z;
	const double dx = ray.unit_dir.x, dy = ray.unit_dir.y, dz = ray.unit_dir.z;
	// Half-coefficient form of the quadratic in traceRay: b is B / 2, so the factors 4 and 2 drop
	// out.
	const double b = dx * ox + dy * oy + dz * oz;
	const double c = ox * ox + oy * oy + oz * oz - radius_squared;
	const double D = b * b - c;
	if(D < 0)
		return;
	const double s = std::sqrt(D);
	const double eps = selfIntersectionEpsilon();
	// The far root comes first, so with two hits the list runs from farthest to nearest.
	for(const double t : {s - b, -b - s})
		if(t >= eps)
			hits_out.push_back(DistanceHitInfo(0, hitCoords(ray, t), (float)t));
}

Vec4f EnvSphereGeometry::getGeometricNormal(const HitInfo& hit) const
{
	const float phi = hit.sub_elem_coords.x;
	const float cos_theta = cosf(hit.sub_elem_coords.y);
	// Theta lies in [0, pi], so its sine is never negative and the positive root is right.
	const float s = std::sqrt(std::max(0.0f, 1 - cos_theta * cos_theta));
	return Vec4f(-cosf(phi) * s, -sinf(phi) * s, -cos_theta, 0);
}

// These are the raw angles in radians, not values scaled to 0..1.
Vec2<float> EnvSphereGeometry::getTexCoords(const HitInfo& hit, unsigned int /*uv_set*/) const
{
	return hit.sub_elem_coords;
}

void EnvSphereGeometry::getInfoForHit(const HitInfo& hit, Vec4f& geometric_normal_out, Vec4f& shading_normal_out,
                                      unsigned int& material_index_out) const
{
	geometric_normal_out = getGeometricNormal(hit);
	shading_normal_out = geometric_normal_out;
	material_index_out = 0;
}

void EnvSphereGeometry::getPartialDerivs(const HitInfo& hit, Vec4f& dp_du, Vec4f& dp_dv, Vec4f& dn_du,
                                         Vec4f& dn_dv) const
{
	SphereParameterisation::partialDerivs(hit.sub_elem_coords.x, hit.sub_elem_coords.y, (float)radius, dp_du, dp_dv,
	                                      dn_du, dn_dv);
}

void EnvSphereGeometry::getUVPartialDerivs(const HitInfo& /*hit*/, unsigned int /*uv_set*/, float& ds_du, float& ds_dv,
                                           float& dt_du, float& dt_dv) const
{
	SphereParameterisation::uvPartialDerivs(ds_du, ds_dv, dt_du, dt_dv);
}

void EnvSphereGeometry::getSubElementSurfaceAreas(const Matrix4f& /*to_world*/, std::vector<double>& areas_out) const
{
	areas_out.resize(1);
	areas_out[0] = 4 * M_PI * radius_squared;
}

namespace
{

// Uniform z with uniform phi gives equal density per unit area on a sphere. For example, (0.5,
// 0.25) gives z = 0 and phi = pi / 2, so the direction (0, 1, 0).
Vec4f uniformSphereDir(float u, float v)
{
	const float z = 2 * u - 1;
	const float phi = 6.2831855f * v;
	const float q = std::sqrt(std::max(0.0f, 1 - z * z));
	return Vec4f(q * std::cos(phi), q * std::sin(phi), z, 0);
}

} // namespace

void EnvSphereGeometry::sampleSubElement(unsigned int /*sub_elem_index*/, const Vec2<float>& samples, Vec4f& pos_out,
                                         Vec4f& normal_out, HitInfo& hit_out) const
{
	Vec4f d;
	if(sky_model)
	{
		// One number both picks the strategy and is stretched back to 0..1 for it: y = 0.33 goes
		// to the sky model as 0.5, y = 0.83 to the uniform sphere as 0.5.
		if((double)samples.y < 0.66)
			sky_model->sampleUnitdir(Vec2<float>(samples.x, (float)(samples.y / 0.66)), d);
		else
			d = uniformSphereDir(samples.x, (float)((samples.y - 0.66) / 0.33999999999999997));
	}
	else if(distribution)
	{
		Vec2<float> uv;
		distribution->sample(samples, uv);
		const float phi = (float)(uv.x * 2 * M_PI);
		const float c = (float)std::cos(uv.y * M_PI);
		const float s = std::sqrt(std::max(0.0f, 1 - c * c));
		d = Vec4f(std::cos(phi) * s, std::sin(phi) * s, c, 0);
	}
	else
		d = uniformSphereDir(samples.x, samples.y);

	// The point is pulled slightly inside the sphere; the normal and coordinates come from d and
	// are unaffected.
	const float r = (float)(0.9999 * radius);
	pos_out = Vec4f(d.x * r, d.y * r, d.z * r, 1);
	normal_out = -d;
	hit_out.sub_elem_index = 0;
	hit_out.sub_elem_coords =
	    Vec2<float>((float)std::atan2((double)d.y, (double)d.x), acosf(std::clamp(d.z, -1.0f, 1.0f)));
}

double EnvSphereGeometry::subElementSamplingPDF(unsigned int /*sub_elem_index*/, const Vec4f& pos,
                                                double /*sub_elem_area*/) const
{
	// Only the direction of pos counts, so its exact distance from the centre does not change the
	// density.
	const Vec4f d = normalise(maskWToZero(pos));
	// Mixture density: 0.027056 is 0.34 / (4 pi), the uniform share. Dividing by the squared
	// radius turns density per solid angle into density per area.
	if(sky_model)
		return (0.66 * sky_model->pdf(d) + 0.027056340325622208) * recip_radius * recip_radius;
	if(distribution)
	{
		float phi = atan2f(d.y, d.x);
		// atan2f returns negative angles for half the circle, while the distribution covers 0 to 2
		// pi. Direction (0, -1, 0) gives -pi / 2, wrapped to 3 pi / 2, so u = 0.75.
		if(phi < 0)
			phi += 2 * (float)M_PI;
		const float theta = acosf(std::clamp(d.z, -1.0f, 1.0f));
		// |sin|: acosf(-1) rounds above pi, where sin turns negative.
		const float factor = (float)(1.0 / (2 * M_PI * M_PI * radius_squared * std::fabs(std::sin((double)theta))));
		// Rounding can put a direction on the seam or at the pole exactly at 1, outside the distribution's
		// half-open square: keep it in the last column or row, where it was sampled.
		const float below_one = 0.99999994f;
		const float u = std::min(phi / (2 * (float)M_PI), below_one);
		const float v = std::min(theta / (float)M_PI, below_one);
		return (double)(distribution->probDensity(Vec2<float>(u, v)) * factor);
	}
	// 1 / (4 pi) over the squared radius, the reciprocal of the sphere's area.
	return 0.07957747154594767 * recip_radius * recip_radius;
}

Vec4f EnvSphereGeometry::positionForHitInfo(const HitInfo& hit) const
{
	// The normal points inward, so negating it gives the outward direction to scale by the radius.
	const Vec4f n = getGeometricNormal(hit);
	const float r = (float)radius;
	return Vec4f(-n.x * r, -n.y * r, -n.z * r, 1);
}
