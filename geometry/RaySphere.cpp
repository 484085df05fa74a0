/*
 * Intersects rays with a sphere and answers shading and light-sampling queries about the hit. Both
 * ray queries solve the same quadratic and turn an accepted root into two angles, which are all a
 * hit record keeps of the point. Normals, texture coordinates, derivatives and positions are later
 * rebuilt from those angles, so hitCoords, getGeometricNormal and sampleSubElement must agree on
 * one angle convention. The constructor sets up all the state, and the query methods are const and
 * change none of it.
 */
#include "geometry/RaySphere.h"

#include "geometry/ObjectInterface.h"
#include "geometry/SphereParameterisation.h"

#include <algorithm>
#include <cmath>

namespace
{

// Roots of |o + t d|^2 = r^2, in double precision, t in units of d (a transformed object's ray direction need
// not have unit length); false when the discriminant is negative.
inline bool sphereRoots(const Ray& ray, double radius_squared, double& t0, double& t1)
{
	const double ox = ray.start_pos.x, oy = ray.start_pos.y, oz = ray.start_pos.z;
	const double dx = ray.unit_dir.x, dy = ray.unit_dir.y, dz = ray.unit_dir.z;
	const double a = dx * dx + dy * dy + dz * dz;
	// b is half the usual linear coefficient, so the factors 4 and 2 drop out of the formula. With
	// r = 1, o = (0, 0, -3), d = (0, 0, 2): a = 4, b = -6, c = 8, D = 4, giving roots 1 and 2.
	const double b = dx * ox + dy * oy + dz * oz;
	const double c = ox * ox + oy * oy + oz * oz - radius_squared;
	const double D = b * b - a * c;
	// Written as !(a > 0) so that a NaN direction is rejected along with a zero one. Since a is
	// positive afterwards, t0 <= t1.
	if(D < 0 || !(a > 0))
		return false;
	const double s = std::sqrt(D);
	t0 = (-b - s) / a;
	t1 = (s - b) / a;
	return true;
}

} // namespace

// The radius must not be zero, as its reciprocal is taken here. The three uv set names all resolve
// to the single set 0.
RaySphere::RaySphere(double radius_)
    : radius(radius_)
    , radius_squared(radius_ * radius_)
    , recip_radius(1.0 / radius_)
{
	const float r = (float)radius_;
	aabbox = qz::AABBox(Vec4f(-r, -r, -r, 1), Vec4f(r, r, r, 1));
	uv_set_name_to_index["default"] = 0;
	uv_set_name_to_index["albedo"] = 0;
	uv_set_name_to_index["bump"] = 0;
}

RaySphere::~RaySphere() {}

Vec2<float> RaySphere::hitCoords(const Ray& ray, double t) const
{
	const Vec4f p = ray.start_pos + ray.unit_dir * (float)t;
	// Rounding can push the ratio just past 1 at the poles, where acosf would return NaN; hence
	// the clamp.
	const float theta = acosf(std::clamp(p.z * (float)recip_radius, -1.0f, 1.0f));
	const float phi = (float)std::atan2((double)p.y, (double)p.x);
	return Vec2<float>(phi, theta);
}

double RaySphere::traceRay(const Ray& ray, double /*max_t*/, ThreadContext& context, const ObjectInterface* object,
                           unsigned int /*ignore_tri*/, HitInfo& hit_out) const
{
	hit_out.sub_elem_index = 0;
	double t0, t1;
	if(!sphereRoots(ray, radius_squared, t0, t1))
		return -1;
	const double eps = selfIntersectionEpsilon();
	// Nearer root first. From inside the sphere t0 is negative, so the exit point t1 is used; t1
	// is also tried when the object reports the near hit as null.
	for(const double t : {t0, t1})
		if(t >= eps)
		{
			const Vec2<float> coords = hitCoords(ray, t);
			if(!object || object->isNonNullAtHit(context, ray, t, 0, coords.x, coords.y))
			{
				hit_out.sub_elem_coords = coords;
				return t;
			}
		}
	return -1;
}

// traceRay does not apply max_t, so the limit is tested here. Its miss value of -1 fails the lower
// bound.
bool RaySphere::doesFiniteRayHit(const Ray& ray, float max_t, ThreadContext& context, const ObjectInterface* object,
                                 unsigned int ignore_tri) const
{
	HitInfo hit;
	const double t = traceRay(ray, (double)max_t, context, object, ignore_tri, hit);
	return t >= selfIntersectionEpsilon() && t < (double)max_t;
}

void RaySphere::getAllHits(const Ray& ray, ThreadContext& context, const ObjectInterface* object,
                           std::vector<DistanceHitInfo>& hits_out) const
{
	hits_out.clear();
	double t0, t1;
	if(!sphereRoots(ray, radius_squared, t0, t1))
		return;
	const double eps = selfIntersectionEpsilon();
	for(const double t : {t1, t0})
		if(t >= eps)
		{
			const Vec2<float> coords = hitCoords(ray, t);
			// Each root is tested separately, so the list can end up with zero, one or two hits.
			if(!object || object->isNonNullAtHit(context, ray, t, 0, coords.x, coords.y))
				hits_out.push_back(DistanceHitInfo(0, coords, (float)t));
		}
}

Vec4f RaySphere::getGeometricNormal(const HitInfo& hit) const
{
	const float phi = hit.sub_elem_coords.x;
	const float cos_theta = cosf(hit.sub_elem_coords.y);
	// The sine of theta is never negative for theta in [0, pi], so the positive root is right. The
	// max stops rounding from giving the square root a negative argument.
	const float s = std::sqrt(std::max(0.0f, 1 - cos_theta * cos_theta));
	return Vec4f(cosf(phi) * s, sinf(phi) * s, cos_theta, 0);
}

Vec2<float> RaySphere::getTexCoords(const HitInfo& hit, unsigned int /*uv_set*/) const
{
	return hit.sub_elem_coords;
}

void RaySphere::getInfoForHit(const HitInfo& hit, Vec4f& geometric_normal_out, Vec4f& shading_normal_out,
                              unsigned int& material_index_out) const
{
	geometric_normal_out = getGeometricNormal(hit);
	shading_normal_out = geometric_normal_out;
	material_index_out = 0;
}

void RaySphere::getPartialDerivs(const HitInfo& hit, Vec4f& dp_du, Vec4f& dp_dv, Vec4f& dn_du, Vec4f& dn_dv) const
{
	SphereParameterisation::partialDerivs(hit.sub_elem_coords.x, hit.sub_elem_coords.y, (float)radius, dp_du, dp_dv,
	                                      dn_du, dn_dv);
}

void RaySphere::getUVPartialDerivs(const HitInfo& /*hit*/, unsigned int /*uv_set*/, float& ds_du, float& ds_dv,
                                   float& dt_du, float& dt_dv) const
{
	SphereParameterisation::uvPartialDerivs(ds_du, ds_dv, dt_du, dt_dv);
}

void RaySphere::getSubElementSurfaceAreas(const Matrix4f& /*to_world*/, std::vector<double>& areas_out) const
{
	areas_out.resize(1);
	areas_out[0] = 4 * M_PI * radius_squared;
}

// Uniform over the surface, because equal steps in z cut bands of equal area from a sphere.
// Samples (0.5, 0.25) give z = 0 and phi = pi/2, so the normal is (0, 1, 0).
void RaySphere::sampleSubElement(unsigned int /*sub_elem_index*/, const Vec2<float>& samples, Vec4f& pos_out,
                                 Vec4f& normal_out, HitInfo& hit_out) const
{
	const float z = 2 * samples.x - 1;
	const float phi = 6.2831855f * samples.y;
	const double q = std::sqrt(std::max(0.0, 1.0 - double(z) * z));
	normal_out = Vec4f((float)(q * std::cos((double)phi)), (float)(q * std::sin((double)phi)), z, 0);
	const float r = (float)radius;
	pos_out = Vec4f(normal_out.x * r, normal_out.y * r, normal_out.z * r, 1);
	hit_out.sub_elem_index = 0;
	// phi above runs from 0 to 2 pi, so atan2 brings it into the range hitCoords produces: a
	// second sample of 0.75 gives 3 pi/2, stored as -pi/2.
	hit_out.sub_elem_coords =
	    Vec2<float>((float)std::atan2((double)normal_out.y, (double)normal_out.x), acosf(std::clamp(z, -1.0f, 1.0f)));
}

// Constant density per unit area, matching the uniform choice in sampleSubElement; sub_elem_area
// must not be zero.
double RaySphere::subElementSamplingPDF(unsigned int /*sub_elem_index*/, const Vec4f& /*pos*/,
                                        double sub_elem_area) const
{
	return 1 / sub_elem_area;
}

void RaySphere::subdivideAndDisplace(ThreadContext&, const ObjectInterface&, const Matrix4f&, double,
                                     const std::vector<Plane<float>>&, PrintOutput&, bool)
{
}

// Nothing to build: the constructor already leaves the sphere ready for tracing.
void RaySphere::build(const std::string&, const RendererSettings&, PrintOutput&, bool) {}

Vec4f RaySphere::positionForHitInfo(const HitInfo& hit) const
{
	const Vec4f n = getGeometricNormal(hit);
	const float r = (float)radius;
	return Vec4f(n.x * r, n.y * r, n.z * r, 1);
}
