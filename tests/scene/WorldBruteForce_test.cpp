// World::traceRay against brute force: a million random rays through a few hundred spheres, merged meshes and
// transformed mesh instances; nearest distance and object, and the environment sphere's coordinates on misses.
#include "WorldTestUtils.h"

#include "scene/World.h"
#include "utils/MTwister.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace world_test;

namespace
{

// A triangle with its corners already in world space, so the reference needs no transforms while
// tracing.
struct RefTri
{
	double v[3][3];
	const Object* object;
};

struct RefSphere
{
	double c[3];
	double r;
	double eps; // the sphere's self-intersection distance
	const Object* object;
};

// A negative t means nothing was hit. Once ambiguous is set it stays set, and the test then leaves
// the ray out of the comparison.
struct RefHit
{
	double t = -1;
	const Object* object = nullptr;
	bool ambiguous = false;
};

// Merges one candidate into the nearest hit so far. Edge candidates never become the best hit,
// they can only mark the ray. A mark set by a distant edge hit survives a nearer clean hit found
// later, which costs a usable ray but cannot produce a false failure.
void consider(RefHit& best, double t, const Object* ob, bool edge)
{
	// The tolerance is absolute up to t = 1 and relative beyond it: at t = 50 it is 0.005.
	const double tol = 1e-4 * std::max(1.0, t);
	if(edge)
	{
		// An edge hit matters when it could be the nearest one. With the best at 10, an edge at
		// 10.0005 marks the ray and one at 12 does not; with no best yet, it may decide between
		// hit and miss.
		if(best.t < 0 || t < best.t + tol)
			best.ambiguous = true;
		return;
	}
	// Two objects at nearly the same distance may be returned in either order. Close hits on the
	// same object are harmless, since the test compares object and distance.
	if(best.t >= 0 && std::fabs(t - best.t) < tol && ob != best.object)
		best.ambiguous = true;
	if(best.t < 0 || t < best.t)
	{
		if(best.t >= 0 && best.t - t < tol && ob != best.object)
			best.ambiguous = true;
		best.t = t;
		best.object = ob;
	}
}

// Nearest hit in double precision; hits within a small margin of an edge or a graze make the ray ambiguous.
RefHit bruteForce(const double o[3], const double d[3], double min_t, const std::vector<RefSphere>& spheres,
                  const std::vector<RefTri>& tris)
{
	RefHit best;
	for(const RefSphere& s : spheres)
	{
		const double oc[3] = {o[0] - s.c[0], o[1] - s.c[1], o[2] - s.c[2]};
		const double b = oc[0] * d[0] + oc[1] * d[1] + oc[2] * d[2];
		const double c = oc[0] * oc[0] + oc[1] * oc[1] + oc[2] * oc[2] - s.r * s.r;
		// The quadratic has no leading coefficient because d must be of unit length. The value
		// equals the squared radius minus the squared distance from the centre to the ray's line.
		const double disc = b * b - c;
		// Rays that pass within about 0.1% of the radius of the silhouette are decided by rounding.
		const double band = 2.5e-3 * s.r * s.r;
		// With r = 1, a line passing at 1.002 gives about -0.004 and is a clear miss, while one at
		// 1.001 gives about -0.002 and falls inside the band of 0.0025.
		if(disc < -band)
			continue;
		const bool graze = disc < band;
		if(disc < 0)
		{
			// A narrow miss has no real root, so the point of closest approach, at t = -b, stands
			// in for the hit if it lies in front of the origin.
			if(-b > 0)
				consider(best, -b, s.object, true);
			continue;
		}
		const double q = std::sqrt(disc);
		// The near root is tried first and the break keeps the far side out. Seen from distance 5
		// straight at a sphere of radius 1, b = -5 and disc = 1, so the roots are 4 and 6 and 4 is
		// used. From inside, the near root is negative and the far one is taken.
		for(const double t : {-b - q, q - b})
		{
			// A root this close to a lower limit may be accepted by one side and rejected by the
			// other.
			if(std::fabs(t - s.eps) < 1e-4 || std::fabs(t - min_t) < 1e-4)
				consider(best, t, s.object, true);
			if(t >= s.eps && t >= min_t)
			{
				consider(best, t, s.object, graze);
				break;
			}
		}
	}
	for(const RefTri& tri : tris)
	{
		const double e1[3] = {tri.v[1][0] - tri.v[0][0], tri.v[1][1] - tri.v[0][1], tri.v[1][2] - tri.v[0][2]};
		const double e2[3] = {tri.v[2][0] - tri.v[0][0], tri.v[2][1] - tri.v[0][1], tri.v[2][2] - tri.v[0][2]};
		const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
		const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
		// The ray is parallel to the triangle's plane, or the triangle has no area. The sign of
		// det is not tested, so both faces count.
		if(std::fabs(det) < 1e-12)
			continue;
		const double inv = 1 / det;
		const double s[3] = {o[0] - tri.v[0][0], o[1] - tri.v[0][1], o[2] - tri.v[0][2]};
		const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) * inv;
		const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
		const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) * inv;
		const double t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) * inv;
		// The smallest barycentric coordinate: for u = 0.2 and v = 0.3 it is 0.2, near zero it
		// means an edge, and below zero the point is outside.
		const double margin = std::min(u, std::min(v, 1 - u - v));
		const double tol = 1e-4;
		if(margin < -tol || t < min_t - 1e-4)
			continue;
		const bool edge = margin < tol || std::fabs(t - min_t) < 1e-4;
		// A hit slightly before min_t gets this far, but only flagged as an edge, so it cannot
		// become the best hit.
		if(t >= min_t || edge)
			consider(best, t, tri.object, edge);
	}
	return best;
}

} // namespace

TEST(WorldBruteForce, TraceRayAgreesWithBruteForce)
{
	ThreadContext context;
	NullPrintOutput out;
	RendererSettings settings = testSettings();
	World world;
	// The fixed seed makes failures repeatable. C++ leaves the order of evaluating function
	// arguments open, so another compiler may place the objects differently.
	MTwister rng(2024);
	auto uniform = [&](double a, double b) { return a + (b - a) * rng.unitRandom(); };
	const Reference<Material> m(new TestMaterial());

	// 200 spheres, some scaled.
	for(int i = 0; i < 200; ++i)
	{
		const double r = uniform(0.2, 1.5);
		// The scale is the same along all axes, so a sphere stays a sphere and its reference needs
		// just one radius.
		const float s = i % 3 == 0 ? (float)uniform(0.5, 2.0) : 1.0f;
		world.insertObject(makeObject(
		    makeGeometry<RaySphere>(r), m,
		    staticFrame((float)uniform(-20, 20), (float)uniform(-20, 20), (float)uniform(-20, 20)), scaleMatrix(s)));
	}
	// 60 triangle soups, each used once: merged into one world-space mesh.
	auto soup = [&](const std::string& name, float spread)
	{
		std::vector<std::vector<float>> tris;
		const float cx = (float)uniform(-18, 18), cy = (float)uniform(-18, 18), cz = (float)uniform(-18, 18);
		for(int t = 0; t < 10; ++t)
		{
			std::vector<float> v;
			for(int k = 0; k < 3; ++k)
			{
				v.push_back(cx + (float)uniform(-spread, spread));
				v.push_back(cy + (float)uniform(-spread, spread));
				v.push_back(cz + (float)uniform(-spread, spread));
			}
			tris.push_back(v);
		}
		return makeTriangleMesh(name, tris);
	};
	for(int i = 0; i < 60; ++i)
		world.insertObject(makeObject(soup("soup" + std::to_string(i), 2.0f), m));
	// 4 shared meshes, 10 rotated and scaled instances each.
	std::vector<AlignedRef<Geometry, 16>> shared;
	for(int i = 0; i < 4; ++i)
		shared.push_back(makeBoxMesh("box" + std::to_string(i), Vec3<float>(0, 0, 0), (float)uniform(0.3, 1.2)));
	for(int i = 0; i < 40; ++i)
	{
		Vec3<float> axis((float)uniform(-1, 1), (float)uniform(-1, 1), (float)uniform(-1, 1));
		axis = normalise(axis);
		const float angle = (float)uniform(0, 6.28);
		const Quat<float> q(axis * std::sin(angle / 2), std::cos(angle / 2));
		// Unequal factors stretch the boxes, so distances along a ray differ between object and
		// world space; the comparison below is in world units.
		const Matrix3<float> lin((float)uniform(0.5, 2), 0, 0, 0, (float)uniform(0.5, 2), 0, 0, 0,
		                         (float)uniform(0.5, 2));
		world.insertObject(
		    makeObject(shared[i % 4], m,
		               staticFrame((float)uniform(-20, 20), (float)uniform(-20, 20), (float)uniform(-20, 20), q), lin));
	}
	world.setBackgroundMaterial(Reference<Material>(new TestMaterial(1)));
	world.build(context, false, "", false, 100, settings, out, 0, 1);
	// The miss checks below expect the environment sphere as the hit object, so the test stops
	// here without it.
	ASSERT_TRUE(world.env_sphere_catches_misses);

	// References from the built world: every object's geometry in world space.
	std::vector<RefSphere> spheres;
	std::vector<RefTri> tris;
	// The pointers are taken after the build because traceRay reports the built world's objects,
	// and hits are compared by pointer.
	for(const Object* ob : world.objects)
	{
		if(ob == world.env_sphere_object)
			continue;
		const TransformPath& path = ob->getTransformPath();
		if(const RaySphere* s = dynamic_cast<const RaySphere*>(&ob->getGeometry()))
		{
			// A fourth component of 1 moves the centre with the translation. The next line uses 0,
			// so the transformed x axis carries just the linear part and its length is the scale.
			const Vec4f c = path.vecToWorld(Vec4f(0, 0, 0, 1), 0);
			const Vec4f e = path.vecToWorld(Vec4f(1, 0, 0, 0), 0);
			const double r = s->getBoundingRadius();
			spheres.push_back({{c.x, c.y, c.z}, r * e.length(), 0.0003 * r, ob});
		}
		else if(const RayMesh* mesh = dynamic_cast<const RayMesh*>(&ob->getGeometry()))
		{
			for(size_t t = 0; t < mesh->triangles.size(); ++t)
			{
				RefTri rt;
				rt.object = ob;
				for(int k = 0; k < 3; ++k)
				{
					const Vec3<float>& p = mesh->vertices[mesh->triangles[t].vertex_indices[k]].pos;
					const Vec4f w = path.vecToWorld(Vec4f(p.x, p.y, p.z, 1), 0);
					rt.v[k][0] = w.x;
					rt.v[k][1] = w.y;
					rt.v[k][2] = w.z;
				}
				tris.push_back(rt);
			}
		}
		else
			FAIL() << "unexpected geometry " << ob->getGeometry().getName();
	}
	ASSERT_EQ(spheres.size(), 200u);
	// Each box has 12 triangles, so 600 + 480 = 1080 are expected; a build that dropped or doubled
	// geometry would be noticed here, before any ray is traced.
	ASSERT_EQ(tris.size(), 60u * 10 + 40u * 12);

	const int num_rays = 1000000;
	int num_hits = 0, num_misses = 0, num_ambiguous = 0, num_bad = 0;
	const double R = world.env_sphere_radius;
	for(int i = 0; i < num_rays && num_bad < 20; ++i)
	{
		const Vec4f o((float)uniform(-25, 25), (float)uniform(-25, 25), (float)uniform(-25, 25), 1);
		Vec4f d;
		// Rejecting points outside the unit ball makes the directions uniform, and rejecting very
		// short vectors keeps the normalisation accurate.
		do
			d = Vec4f((float)uniform(-1, 1), (float)uniform(-1, 1), (float)uniform(-1, 1), 0);
		while(d.length() > 1 || d.length() < 0.1f);
		d = normalise(d);
		Ray ray;
		World::makeRay(o, d, ray);
		FullHitInfo hit;
		const double t = world.traceRay(ray, 0, context, nullptr, 0xFFFFFFFF, hit);

		const double od[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z};
		// The reference uses the min_t that makeRay chose, so both sides ignore the same stretch
		// at the start of the ray.
		const RefHit ref = bruteForce(od, dd, ray.min_t, spheres, tris);
		if(ref.ambiguous)
		{
			++num_ambiguous;
			continue;
		}
		if(ref.t < 0)
		{
			++num_misses;
			// The environment sphere, seen from inside.
			const double b = od[0] * dd[0] + od[1] * dd[1] + od[2] * dd[2];
			const double oo = od[0] * od[0] + od[1] * od[1] + od[2] * od[2];
			// The origin lies inside the sphere, so oo - R * R is negative, the root exceeds |b|
			// and te is positive. From the centre itself, te is R.
			const double te = std::sqrt(b * b - (oo - R * R)) - b;
			const double p[3] = {od[0] + te * dd[0], od[1] + te * dd[1], od[2] + te * dd[2]};
			// Compared as the unit vectors the angles give (well conditioned at phi = +-pi); near the poles the
			// single-precision acos of z / R is good to about sqrt(2 * 6e-8) radians.
			const double phi = hit.hit_info.sub_elem_coords.x, theta = hit.hit_info.sub_elem_coords.y;
			const double u[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
			const double err = std::fabs(u[0] - p[0] / R) + std::fabs(u[1] - p[1] / R) + std::fabs(u[2] - p[2] / R);
			const bool ok = hit.hit_object == world.env_sphere_object && std::fabs(t - te) < 1e-4 * te && err < 1e-3 &&
			                phi >= -3.1416 && phi <= 3.1416 && theta >= 0 && theta <= 3.1416;
			if(!ok)
			{
				++num_bad;
				ADD_FAILURE() << "miss " << i << ": t " << t << " vs " << te << ", object " << hit.hit_object << " err "
				              << err << " phi " << phi << " theta " << theta << " p " << p[0] << " " << p[1] << " "
				              << p[2];
			}
			continue;
		}
		++num_hits;
		// This is the tolerance consider() uses, so for an unambiguous ray no other object lies
		// close enough to excuse a different pointer.
		const bool ok = hit.hit_object == ref.object && std::fabs(t - ref.t) < 1e-4 * std::max(1.0, ref.t);
		if(!ok)
		{
			++num_bad;
			ADD_FAILURE() << "ray " << i << " from " << o.toString() << " along " << d.toString() << ": t " << t
			              << " vs " << ref.t << ", object " << hit.hit_object << " vs " << ref.object << " "
			              << (hit.hit_object ? hit.hit_object->getGeometry().getName() : "") << " mat "
			              << (hit.hit_object ? hit.hit_object->getTransformPath().getKeyFrame(0).translation.toString()
			                                 : "")
			              << " sub " << hit.hit_info.sub_elem_index << " uv " << hit.hit_info.sub_elem_coords.x << ","
			              << hit.hit_info.sub_elem_coords.y;
		}
	}
	EXPECT_EQ(num_bad, 0);
	// These limits keep the test from passing emptily: more than 100000 rays must hit, as many
	// must miss, and fewer than 10000 may be left out as ambiguous.
	EXPECT_GT(num_hits, num_rays / 10);
	EXPECT_GT(num_misses, num_rays / 10);
	EXPECT_LT(num_ambiguous, num_rays / 100);
}
