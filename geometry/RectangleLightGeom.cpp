/*
 * Intersects rays with a flat rectangle and lets points on it be sampled uniformly, as an area
 * light needs. All the ray queries go through intersect, which finds the plane distance, checks
 * the bounds and yields fractions (u, v) across the two sides. The callers then add their own
 * limits and ask the object, if there is one, whether the surface is present at that point.
 * positionForHitInfo reverses the (u, v) mapping, and sampling relies on it to place its points.
 */
#include "geometry/RectangleLightGeom.h"

#include "geometry/ObjectInterface.h"
#include "geometry/Ray.h"
#include "utils/Matrix4f.h"

#include <cmath>
#include <limits>

// Both sides must be non-zero, since intersect divides by them. The box has no thickness in z.
RectangleLightGeom::RectangleLightGeom(double width_, double height_)
    : box(Vec4f((float)(-width_ / 2), (float)(-height_ / 2), 0, 1),
          Vec4f((float)(width_ / 2), (float)(height_ / 2), 0, 1))
    , corner(-width_ / 2, -height_ / 2, 0)
    , width(width_)
    , height(height_)
    , normal(0, 0, -1)
    , plane_offset(0)
    , x_min(-width_ / 2)
    , x_max(width_ / 2)
    , y_min(-height_ / 2)
    , y_max(height_ / 2)
    , min_hit_dist(0.0001f)
{
	basis.constructFromVector(normal);
}

double RectangleLightGeom::intersect(const Ray& ray, HitInfo& hit_out) const
{
	const Vec3<double> o(ray.start_pos[0], ray.start_pos[1], ray.start_pos[2]);
	const Vec3<double> d(ray.unit_dir[0], ray.unit_dir[1], ray.unit_dir[2]);
	const double n_dot_o = normal.x * o.x + normal.y * o.y + normal.z * o.z;
	const double n_dot_d = normal.x * d.x + normal.y * d.y + normal.z * d.z;
	// Solves n.(o + t d) = plane_offset. From o = (0.5, 0, 2) along d = (0, 0, -1), n.o = -2 and
	// n.d = 1, so t = 2. The sign of n.d is not tested, so rays hit from either side.
	const double t = (n_dot_o - plane_offset) / -n_dot_d;
	// A ray parallel to the plane gives an infinite or NaN t: both fail the range test.
	if(!(t >= (double)min_hit_dist && t >= (double)ray.min_t && t <= std::numeric_limits<double>::max()))
		return -1;
	const double x = o.x + t * d.x;
	const double y = o.y + t * d.y;
	// The edges count as hits, so u and v can be exactly 0 or 1.
	if(x < x_min || x > x_max || y < y_min || y > y_max)
		return -1;
	hit_out.sub_elem_index = 0;
	// In a 2 x 1 rectangle, x = 0.5 and y = 0 give u = (0.5 + 1) / 2 = 0.75 and v = 0.5.
	hit_out.sub_elem_coords = Vec2<float>((float)((x - corner.x) / width), (float)((y - corner.y) / height));
	return t;
}

double RectangleLightGeom::traceRay(const Ray& ray, double max_t, ThreadContext& context, const ObjectInterface* object,
                                    unsigned int ignore_tri, HitInfo& hit_out) const
{
	// The only sub-element has index 0, so a ray told to ignore it has nothing left to hit.
	if(ignore_tri == 0)
		return -1;
	// A local record keeps hit_out untouched unless the hit passes every test below.
	HitInfo hit;
	const double t = intersect(ray, hit);
	if(t < 0 || t >= max_t)
		return -1;
	if(object && !object->isNonNullAtHit(context, ray, t, 0, hit.sub_elem_coords.x, hit.sub_elem_coords.y))
		return -1;
	hit_out = hit;
	return t;
}

bool RectangleLightGeom::doesFiniteRayHit(const Ray& ray, float max_t, ThreadContext& context,
                                          const ObjectInterface* object, unsigned int ignore_tri) const
{
	HitInfo hit;
	return traceRay(ray, max_t, context, object, ignore_tri, hit) >= 0;
}

// Yields at most one hit. There is no max_t or ignore_tri here, but the lower limits in intersect
// still apply.
void RectangleLightGeom::getAllHits(const Ray& ray, ThreadContext& context, const ObjectInterface* object,
                                    std::vector<DistanceHitInfo>& hits_out) const
{
	hits_out.clear();
	HitInfo hit;
	const double t = intersect(ray, hit);
	if(t < 0)
		return;
	if(object && !object->isNonNullAtHit(context, ray, t, 0, hit.sub_elem_coords.x, hit.sub_elem_coords.y))
		return;
	hits_out.push_back(DistanceHitInfo(0, hit.sub_elem_coords, (float)t));
}

Vec4f RectangleLightGeom::getShadingNormal(const HitInfo&) const
{
	return Vec4f(0, 0, -1, 0);
}

Vec4f RectangleLightGeom::getGeometricNormal(const HitInfo&) const
{
	return Vec4f(0, 0, -1, 0);
}

Vec2<float> RectangleLightGeom::getTexCoords(const HitInfo&, unsigned int) const
{
	return Vec2<float>(0, 0);
}

void RectangleLightGeom::getInfoForHit(const HitInfo&, Vec4f& geometric_normal_out, Vec4f& shading_normal_out,
                                       unsigned int& material_index_out) const
{
	geometric_normal_out = Vec4f(0, 0, -1, 0);
	shading_normal_out = Vec4f(0, 0, -1, 0);
	material_index_out = 0;
}

void RectangleLightGeom::getPartialDerivs(const HitInfo&, Vec4f& dp_du, Vec4f& dp_dv, Vec4f& dn_du, Vec4f& dn_dv) const
{
	// Derivatives with respect to the hit coordinates: u going from 0 to 1 crosses the full width,
	// v the full height. The normal is the same everywhere, so its derivatives are zero.
	dp_du = Vec4f((float)width, 0, 0, 0);
	dp_dv = Vec4f(0, (float)height, 0, 0);
	dn_du = Vec4f(0, 0, 0, 0);
	dn_dv = Vec4f(0, 0, 0, 0);
}

void RectangleLightGeom::getUVPartialDerivs(const HitInfo&, unsigned int, float& ds_du, float& ds_dv, float& dt_du,
                                            float& dt_dv) const
{
	// Texture coordinates are constant.
	ds_du = ds_dv = dt_du = dt_dv = 0;
}

void RectangleLightGeom::getSubElementSurfaceAreas(const Matrix4f& to_world, std::vector<double>& areas_out) const
{
	// The area is the length of the cross product of the two transformed edges, which stays right
	// under shear and uneven scaling. The zero w keeps translation out. A 2 x 1 rectangle scaled
	// by 3 has edges of 6 and 3, so its area is 18.
	const Vec4f ex = to_world * Vec4f((float)width, 0, 0, 0);
	const Vec4f ey = to_world * Vec4f(0, (float)height, 0, 0);
	const double cx = (double)ex[1] * ey[2] - (double)ex[2] * ey[1];
	const double cy = (double)ex[2] * ey[0] - (double)ex[0] * ey[2];
	const double cz = (double)ex[0] * ey[1] - (double)ex[1] * ey[0];
	areas_out.resize(1);
	areas_out[0] = std::sqrt(cx * cx + cy * cy + cz * cz);
}

void RectangleLightGeom::sampleSubElement(unsigned int, const Vec2<float>& samples, Vec4f& pos_out, Vec4f& normal_out,
                                          HitInfo& hit_out) const
{
	hit_out.sub_elem_index = 0;
	// The samples, expected in [0, 1], serve directly as (u, v). They must be stored before
	// positionForHitInfo reads them.
	hit_out.sub_elem_coords = samples;
	pos_out = positionForHitInfo(hit_out);
	normal_out = Vec4f(0, 0, -1, 0);
}

// The mapping from samples to points is linear, so the density is the same over the whole
// rectangle. The result is per unit of whatever area is passed in, which must not be zero.
double RectangleLightGeom::subElementSamplingPDF(unsigned int, const Vec4f&, double sub_elem_area) const
{
	return 1.0 / sub_elem_area;
}

void RectangleLightGeom::subdivideAndDisplace(ThreadContext&, const ObjectInterface&, const Matrix4f&, double,
                                              const std::vector<Plane<float>>&, PrintOutput&, bool)
{
}

void RectangleLightGeom::build(const std::string&, const RendererSettings&, PrintOutput&, bool) {}

float RectangleLightGeom::getBoundingRadius() const
{
	// Half the diagonal, as the rectangle is centred on the origin: 3 x 4 gives sqrt(2.25 + 4) =
	// 2.5.
	return (float)std::sqrt(width * width / 4 + height * height / 4);
}

Vec4f RectangleLightGeom::positionForHitInfo(const HitInfo& hit) const
{
	// Inverse of the mapping in intersect: with width 2, u = 0.75 gives x = 1.5 - 1 = 0.5.
	return Vec4f((float)(hit.sub_elem_coords.x * width + corner.x), (float)(hit.sub_elem_coords.y * height + corner.y),
	             0, 1);
}
