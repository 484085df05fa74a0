#pragma once

#include "geometry/AABBox.h"
#include "geometry/Camera.h"
#include "geometry/FullHitInfo.h"
#include "geometry/HitInfo.h"
#include "geometry/ObjectTree.h"
#include "geometry/Ray.h"
#include "materials/EmitterScale.h"
#include "materials/ExitPortalEnvironment.h"
#include "materials/Material.h"
#include "scene/Object.h"
#include "scene/WeightedSampler.h"
#include "scene/WorldExcep.h"
#include "scene/WorldPreprocessResult.h"
#include "spectral/SpectralVector.h"
#include "utils/AlignedRef.h"
#include "utils/Reference.h"
#include "utils/Vec2.h"
#include "utils/Vec4f.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

class Medium;
class PrintOutput;
class RendererSettings;
class ThreadContext;
class VoidMedium;

// The renderable scene: the objects (owned), the media (owned), the background material, the camera and,
// after build, the object tree, the light-selection table, the environment sphere and its sampling table.
// Filled by the scene loader and the render driver, built once on the driver thread, then read without locks
// by every render thread (each query takes the caller's ThreadContext for scratch storage).
class World final : public ExitPortalEnvironment
{
public:
	World();
	~World() override;

	World(const World&) = delete;
	World& operator=(const World&) = delete;

	// The largest coordinate magnitude of a camera position or of a bounded object, in metres: 2^24, up to which
	// single precision keeps every whole metre; far beyond it squared distances leave float range (the
	// environment sphere of a scene 2e18 across has an infinite radius squared). The sky boundary of an
	// atmosphere over the Earth, centred one Earth radius below the origin, reaches 1.28e7. The scene loader
	// refuses anything farther.
	static constexpr double MAX_COORDINATE = 16777216.0;

	// Filling (before build). The world owns what it is given.
	void insertObject(std::unique_ptr<Object> object);
	void insertCameraObject(std::unique_ptr<Object> object);
	const Object* getCameraObject() const { return camera_object; }
	void setCamera(const AlignedRef<Camera, 16>& camera);
	void insertMedium(std::unique_ptr<Medium> medium);
	// Throws WorldExcep "Can't set a background material when it has already been set." (keeping the first).
	void setBackgroundMaterial(const Reference<Material>& material);

	// Subdivision and displacement, mesh merging, geometry builds, the environment sphere, emitters, the light
	// table, the environment-map table, object indices, the object tree and the emitters' and camera's media.
	// bidirectional and cache_trees are not consulted (the settings say). Throws WorldExcep.
	void build(ThreadContext& context, bool bidirectional, const std::string& appdata_dir, bool cache_trees,
	           double image_height, const RendererSettings& settings, PrintOutput& print_output, double t0, double t1);
	// Replaces every mergeable object (static, non-emitting, sole user of its RayMesh) by one identity object
	// over a merged world-space mesh, appended after the kept objects. Throws WorldExcep.
	void mergeObjectsToIdentityObject();

	// Tracing.
	// Nearest hit, or -1.0 with a null hit object. With an environment sphere that catches misses, a ray that
	// misses everything hits the sphere.
	double traceRay(const Ray& ray, double time, ThreadContext& context, const Object* ignore_object,
	                unsigned int ignore_sub_element, FullHitInfo& hit) const;
	// simple: 0 when anything blocks, else 1 (inline); otherwise through pairs of arch-glass faces.
	void getTransmittanceAlongEdge(const Ray& ray, float max_distance, ThreadContext& context, double time,
	                               const Object* ignore_object, unsigned int ignore_sub_element,
	                               const SpectralVector& wavelengths, bool simple, SpectralVector& transmittance) const
	{
		if(!simple || !object_tree)
		{
			transmittanceThroughGlass(ray, max_distance, context, time, ignore_object, ignore_sub_element, wavelengths,
			                          transmittance);
			return;
		}
		const bool blocked =
		    object_tree->doesFiniteRayHit(ray, max_distance, context, time, ignore_object, ignore_sub_element);
		transmittance.set(blocked ? 0.0f : 1.0f);
	}
	// The media containing the point plus the default medium, lowest precedence first.
	std::vector<const Medium*> getContainingMedia(const Vec4f& point, ThreadContext& context, double time) const;

	// Lights.
	bool lightSourceInserted() const { return light_sampler.total_weight > 0; }
	// Whether some object binds a material that may be null at a hit, so that a ray may pass through its
	// surface; false until build. Where none does, any hit short of a light blocks a shadow ray.
	bool anyPotentiallyNullMaterial() const { return potentially_null_material; }
	// Requires lightSourceInserted().
	void sampleLuminaireSurfaces(ThreadContext& context, const Vec2<float>& u, double time, Vec4f& position,
	                             Vec4f& normal, const Object*& light, HitInfo& hit) const
	{
		float x;
		const size_t k = light_sampler.sample(u.x, x);
		light = light_sampler.items[k];
		position = light->sampleSurface(context, Vec2<float>(x, u.y), time, normal, hit);
	}
	double luminaireSurfacePDF(const Object& light, const HitInfo& hit, const Vec4f& position, double time) const
	{
		return light.surfacePDF(hit, position, time) * light.light_select_prob;
	}
	double areaLightSolidAnglePDF(const Vec4f& origin, const Vec4f& direction, const Vec4f& normal, double time,
	                              ThreadContext& context, const Object* light, bool& hit_light) const;

	// Scene figures.
	unsigned int getNumLayers() const;
	unsigned int getMaxNumScatterSamplesRequired() const;
	unsigned int totalNumTriangles() const;
	unsigned int numUniqueTriangles() const;
	unsigned int numDynamicObjects() const;
	void getSceneAABBox(qz::AABBox& box) const;

	// ExitPortalEnvironment.
	const Material* getBackgroundMaterial() const override { return background_material.getPointer(); }
	const Object* getEnvSphereObject() const override { return env_sphere_object; }
	const TexCoordEvaluator* getEnvSphereTexCoords() const override;
	float traceEnvSphere(const Ray& ray, float max_dist, double time, ThreadContext& context,
	                     HitInfo& hit_out) const override;
	void envSphereNormals(ThreadContext& context, const HitInfo& hit, double time, const Vec4f& ray_dir, Vec4f& n1_out,
	                      Vec4f& n2_out, Vec4f& n3_out) const override;

	// A ray from p along unit d, every hit beyond p counting (min_t the smallest normal float, so that a hit at
	// 0 does not, as traceRay drops it), reciprocal capped at 1e26. For rays that start off any surface (the
	// lens, a point in a medium); a ray leaving a surface is makeSurfaceRay's.
	static void makeRay(const Vec4f& p, const Vec4f& d, Ray& ray_out)
	{
		ray_out.start_pos = p;
		ray_out.unit_dir = d;
		ray_out.min_t = std::numeric_limits<float>::min();
		// min(1e26, x) keeps x when x is NaN, like std::min(x, 1e26).
		ray_out.recip_unit_dir.v = _mm_min_ps(_mm_set1_ps(1e26f), _mm_div_ps(_mm_set1_ps(1.0f), d.v));
	}

	// How far from a surface point p (unit geometric normal n) a ray leaving it starts, along n. p is a float
	// rounding of the ray's point at distance t: half an ulp of each coordinate (2^-24 |p_i|), of which only the
	// part along n moves it off the surface, and half an ulp of t along the ray, so it lies within
	// 2^-24 (|n|.|p| + t) of the surface; for an object placed by a transform the ray taken into its space is
	// rounded too, mixing the coordinates: 2^-24 (max |p_i| + t) more. The offset is 4 times that bound (2^-22,
	// 1 cm at 40 km), so that the offset point's own rounding still leaves it on its side with room to spare.
	// A point sampled on a surface has t = 0.
	static float surfaceOffset(const Vec4f& p, const Vec4f& n, float t, bool transformed)
	{
		const __m128 sign = _mm_set1_ps(-0.0f);
		const __m128 ap = _mm_andnot_ps(sign, _mm_blend_ps(p.v, _mm_setzero_ps(), 0x8));
		float s = _mm_cvtss_f32(dot4(Vec4f(ap), Vec4f(_mm_andnot_ps(sign, n.v)))) + t;
		if(transformed)
		{
			const __m128 m = _mm_max_ps(ap, _mm_shuffle_ps(ap, ap, _MM_SHUFFLE(3, 0, 2, 1)));
			s += _mm_cvtss_f32(_mm_max_ss(m, _mm_shuffle_ps(ap, ap, _MM_SHUFFLE(3, 1, 0, 2)))) + t;
		}
		return s * 2.38418579e-07f;
	}

	// surfaceOffset of a point sampled on a surface from its sub-element coordinates (a light point), which
	// are rounded as a transformed object's hit is.
	static float sampledPointOffset(const Vec4f& p, const Vec4f& n) { return surfaceOffset(p, n, 0.0f, true); }

	// A ray leaving the surface point p (unit geometric normal n, offset from surfaceOffset) along unit d:
	// started offset along n to the side d leaves toward, so that the surface it leaves, rounded as it may
	// be, lies behind it; every hit beyond the start counts. An offset of 0 (a point off any surface) gives makeRay.
	static void makeSurfaceRay(const Vec4f& p, const Vec4f& n, float offset, const Vec4f& d, Ray& ray_out)
	{
		makeRay(spawnPoint(p, n, offset, d), d, ray_out);
	}
	// makeSurfaceRay's start.
	static Vec4f spawnPoint(const Vec4f& p, const Vec4f& n, float offset, const Vec4f& d)
	{
		return p + n * (dot(d, n) < 0 ? -offset : offset);
	}
	static void makeSurfaceRay(const FullHitInfo& hit, const Vec4f& d, Ray& ray_out)
	{
		makeSurfaceRay(hit.hitpos, hit.geometric_normal, hit.spawn_offset, d, ray_out);
	}

	double shutter_start;
	double shutter_end;
	// The smart path tracer's preprocess result (null unless it ran); owned. Set by the render-thread
	// manager before any render thread exists, hence mutable on the otherwise read-only world.
	mutable std::unique_ptr<WorldPreprocessResult> smart_path_tracer;
	std::vector<Object*> objects;          // owned
	std::vector<Object*> emitting_objects; // the light table's objects, in object order
	qz::ObjectTree* object_tree;           // owned; null until build
	VoidMedium* default_medium;            // owned
	AlignedRef<Camera, 16> camera_ref;
	Camera* camera_ptr;
	Object* camera_object;      // also in objects
	std::vector<Medium*> media; // owned
	WeightedSampler<const Object*> light_sampler;
	Reference<Material> background_material;
	Object* env_sphere_object; // also in objects (last); null without a background
	std::vector<EmitterScale> background_emitter_scales;
	bool env_sphere_catches_misses;
	double env_sphere_radius;
	double recip_env_sphere_radius;

private:
	void buildEnvSphere(ThreadContext& context, const std::string& appdata_dir, const RendererSettings& settings,
	                    PrintOutput& print_output, bool verbose, double t0, double t1);
	void buildLightTable(PrintOutput& print_output);
	void buildEnvMapTable(ThreadContext& context, PrintOutput& print_output);
	bool anyExitPortal() const;
	// getTransmittanceAlongEdge without simple (1 without an object tree).
	void transmittanceThroughGlass(const Ray& ray, float max_distance, ThreadContext& context, double time,
	                               const Object* ignore_object, unsigned int ignore_sub_element,
	                               const SpectralVector& wavelengths, SpectralVector& transmittance) const;

	bool potentially_null_material;
};

// Ascending precedence.
bool precedence_lessthan(const Medium* a, const Medium* b);
