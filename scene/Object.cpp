/*
 * Places a geometry with its materials in the world: rays are moved into the geometry's space and
 * traced there, and positions and normals are moved back. The constructors fix the transform path,
 * the bindings and the identity and possibly_null flags, which let ray queries skip work.
 * buildGeometry then fills the world box and tree pointer that tracing relies on. emitterBuild
 * measures the flux of the geometry's sub-elements and fills the power, scale and sampler tables
 * that sampling an emitting surface, its density and its radiance read. Failures of the geometry,
 * transform path and UV binding leave as ObjectExcep.
 */
#include "scene/Object.h"

#include "geometry/Camera.h"
#include "geometry/GeometryExcep.h"
#include "geometry/IESDatum.h"
#include "geometry/RayMesh.h"
#include "geometry/SkyModelInterface.h"
#include "geometry/TransformPathExcep.h"
#include "geometry/Tree.h"
#include "materials/ExitPortalEnvironment.h"
#include "materials/ExitPortalMaterial.h"
#include "materials/GeometrySampling.h"
#include "materials/MaterialExcep.h"
#include "materials/PathTracingUtils.h"
#include "materials/VoidMedium.h"
#include "spectral/SampleServer.h"
#include "spectral/SampleServerWrapper.h"
#include "spectral/ShuffledLowDiscrepencySampler.h"
#include "spectral/Spectrum.h"
#include "utils/MTwister.h"
#include "utils/Matrix4f.h"
#include "utils/SSE.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <new>

namespace
{
const double PI = 3.14159265358979323846;

// Compares exactly, without a tolerance: a matrix that passes lets the ray queries skip the
// transform altogether, so a nearly identical one must fail.
bool isIdentityMatrix(const Matrix3<float>& m)
{
	for(unsigned r = 0; r < 3; ++r)
		for(unsigned c = 0; c < 3; ++c)
			if(m.elem(r, c) != (r == c ? 1.0f : 0.0f))
				return false;
	return true;
}
} // namespace

// Needs hit_object to be set, which is the object that resolves hit_info to a material.
Material* FullHitInfo::hitMaterial() const
{
	assert(hit_object);
	return hit_object->getMaterialForHit(hit_info);
}

// The object holds SSE vectors by value, which need 16-byte alignment that plain operator new need
// not give. Memory from here must go back through the matching operator delete below.
void* Object::operator new(size_t size)
{
	return SSE::alignedMalloc(size, 16);
}

void Object::operator delete(void* p)
{
	SSE::alignedFree(p);
}

// Builds a fresh binding for each material, in the order given, so a material index of the
// geometry selects the binding, the emitter scale and the IES profile at the same position. The
// IES pointers are copied and never deleted here, so the profiles must outlive the object.
Object::Object(const AlignedRef<Geometry, 16>& geometry_, const qz::Vector<TransformKeyFrame, 16>& keyframes,
               const Matrix3<float>& linear, const std::vector<Reference<Material>>& materials,
               const std::vector<EmitterScale>& emitter_scales_, const std::vector<const IESDatum*>& ies_profiles_)
    : use_env_sampling(false)
    , sky_model(nullptr)
    , env_distribution(nullptr)
    , emission_cone_angle(-1)
    , light_select_prob(0)
    , geometry_ref(geometry_)
    , geometry(geometry_.getPointer())
    , mesh(nullptr)
    , mesh_tree(nullptr)
    , world_box_test(true)
    , total_luminous_flux(0)
    , emitter_scales(emitter_scales_)
    , ies_profiles(ies_profiles_)
{
	init(keyframes, linear);
	possibly_null = false;
	for(const Reference<Material>& m : materials)
		if(m->potentiallyNull())
			possibly_null = true;
	for(const Reference<Material>& m : materials)
	{
		Reference<MaterialBinding> binding(new MaterialBinding(m));
		material_bindings.push_back(binding);
		try
		{
			// Resolves the material's UV set names against this geometry's name table, so the
			// table must be filled before the object is constructed. The result lands in the
			// binding, not in the material, so one material can serve geometries with different
			// tables.
			m->bindUVSets(geometry->uv_set_name_to_index, *binding);
		}
		catch(MaterialExcep& e)
		{
			throw ObjectExcep(e.what());
		}
	}
	finishInit();
}

// Takes bindings that exist already and shares them by reference. No UV sets are bound here, so
// the bindings must already suit this geometry's UV set table.
Object::Object(const AlignedRef<Geometry, 16>& geometry_, const qz::Vector<TransformKeyFrame, 16>& keyframes,
               const Matrix3<float>& linear, const std::vector<Reference<MaterialBinding>>& bindings,
               const std::vector<EmitterScale>& emitter_scales_, const std::vector<const IESDatum*>& ies_profiles_)
    : use_env_sampling(false)
    , sky_model(nullptr)
    , env_distribution(nullptr)
    , emission_cone_angle(-1)
    , light_select_prob(-1)
    , geometry_ref(geometry_)
    , geometry(geometry_.getPointer())
    , mesh(nullptr)
    , mesh_tree(nullptr)
    , world_box_test(true)
    , total_luminous_flux(0)
    , emitter_scales(emitter_scales_)
    , ies_profiles(ies_profiles_)
{
	init(keyframes, linear);
	material_bindings = bindings;
	possibly_null = false;
	for(const Reference<MaterialBinding>& b : material_bindings)
		if(b->material->potentiallyNull())
			possibly_null = true;
	finishInit();
}

// The part common to both constructors that does not depend on materials. It runs before the
// bindings are stored and leaves emitter false, which finishInit may then raise.
void Object::init(const qz::Vector<TransformKeyFrame, 16>& keyframes, const Matrix3<float>& linear)
{
	assert(geometry);
	object_index = -1;
	geometry->num_instances++;
	try
	{
		transform_path.init(linear, keyframes);
	}
	catch(TransformPathExcep& e)
	{
		throw ObjectExcep(e.what());
	}
	mesh = dynamic_cast<const RayMesh*>(geometry);
	// Needs a single keyframe as well as identity values, since several keyframes mean the
	// transform may change with time and every ray must then go through the path.
	identity = isIdentityMatrix(linear) && keyframes.size() == 1 && keyframes[0].isIdentityTransform();
	emitter = false;
	geometry_built = false;
	emitter_built = false;
	world_aabb = qz::AABBox(Vec4f(0, 0, 0, 1), Vec4f(0, 0, 0, 1));
}

// Must run after material_bindings is filled: one material with a positive luminance bound makes
// the whole object an emitter, and emitterBuild later sorts out which sub-elements really emit.
void Object::finishInit()
{
	for(const Reference<MaterialBinding>& b : material_bindings)
		if(b->material->luminanceUpperBound() > 0)
			emitter = true;
}

Object::~Object() {}

//----------------------------------------------------------------------------------------------------------
// Set-up

void Object::buildGeometry(ThreadContext& /*context*/, const std::string& base_dir, const RendererSettings& settings,
                           PrintOutput& print_output, bool verbose, double /*t0*/, double /*t1*/)
{
	try
	{
		geometry->build(base_dir, settings, print_output, verbose);
	}
	catch(GeometryExcep& e)
	{
		throw ObjectExcep(e.what());
	}
	// The box and the tree pointer are read after the build, because the build is what produces
	// them. Until then world_aabb is a point at the origin and mesh_tree is null.
	world_aabb = transform_path.worldSpaceAABB(geometry->getAABBoxWS(), geometry->getBoundingRadius());
	mesh_tree = mesh ? mesh->tree : nullptr;
	// The box test is dropped only for an untransformed mesh with a tree. This flag also tells
	// getWorldSpaceTree that the tree can take world rays directly.
	world_box_test = !(identity && mesh_tree);
	geometry_built = true;
}

void Object::subdivideAndDisplace(ThreadContext& context, const Camera& camera, double pixel_height_at_dist_one,
                                  PrintOutput& print_output, bool verbose, double /*t0*/, double /*t1*/)
{
	const TransformPath& cam_path = camera.getTransformPath();
	Matrix4f world_to_cam, obj_to_world, obj_to_cam;
	// Both paths are evaluated at time 0, so subdivision depends on where the camera and object
	// stand then, whatever their later motion. The product below applies object to world first,
	// then world to camera.
	cam_path.getToLocalMatrix(0.0, world_to_cam);
	transform_path.getToParentMatrix(0.0, obj_to_world);
	mul(world_to_cam, obj_to_world, obj_to_cam);

	std::vector<Plane<float>> planes;
	planes.reserve(camera.getClippingPlanes().size());
	for(const Plane<float>& plane : camera.getClippingPlanes())
	{
		// With a unit normal, normal times d is a point on the plane. Point and normal travel
		// separately from camera through world to object space, and d is measured anew there. For
		// normal (0,0,1), d 2, a camera at the origin and an object moved to z = 5, the point
		// (0,0,2) becomes (0,0,-3) and d becomes -3.
		const Vec4f p(plane.normal.x * plane.d, plane.normal.y * plane.d, plane.normal.z * plane.d, 1);
		const Vec4f p_os = transform_path.vecToLocal(cam_path.vecToWorld(p, 0.0), 0.0);
		const Vec4f n(plane.normal.x, plane.normal.y, plane.normal.z, 0);
		const Vec4f n_os = normalise(withW0(transform_path.normalToChild(cam_path.normalToWorld(n, 0.0), 0.0)));
		const float d = n_os.x * p_os.x + n_os.y * p_os.y + n_os.z * p_os.z;
		planes.push_back(Plane<float>(Vec3<float>(n_os.x, n_os.y, n_os.z), d));
	}
	try
	{
		geometry->subdivideAndDisplace(context, *this, obj_to_cam, pixel_height_at_dist_one, planes, print_output,
		                               verbose);
	}
	catch(GeometryExcep& e)
	{
		throw ObjectExcep(e.what());
	}
}

//----------------------------------------------------------------------------------------------------------
// Ray queries

inline bool Object::boxHit(const Ray& ray, float max_t, bool check_max) const
{
	return rayReachesBox(world_aabb, ray, max_t, check_max);
}

// With normalise_dir false the local direction keeps whatever length the transform gives it, so
// distances along the local ray equal those along the world ray. With it true, scale_out is the
// local length of a world unit, and the caller must divide local distances by it.
void Object::objectSpaceRay(const Ray& ray, double time, bool normalise_dir, Ray& out, float& scale_out) const
{
	out.start_pos = transform_path.vecToLocal(ray.start_pos, time);
	Vec4f dir = transform_path.vecToLocal(ray.unit_dir, time);
	scale_out = 1.0f;
	if(normalise_dir)
	{
		scale_out = dir.length();
		dir /= scale_out;
	}
	out.unit_dir = dir;
	// The smallest accepted distance grows with the start position's size, as float rounding error
	// does, so a ray leaving a surface does not hit it again at once.
	out.min_t = 2e-5f * std::sqrt(dot(out.start_pos, out.start_pos));
	// A direction component of +0 has an infinite reciprocal, and infinity times a zero slab
	// distance would be NaN in a box test. Capped at 1e26, the product is 0.
	out.recip_unit_dir.v = _mm_min_ps(_mm_set1_ps(1e26f), _mm_div_ps(_mm_set1_ps(1.0f), dir.v));
}

// Leaves the direction unnormalised, so the callers can hand max_t to the geometry unchanged and
// return its distance as a world distance. The returned reference is to the caller's local, which
// must outlive its use.
const Ray& Object::localRay(const Ray& ray, double time, Ray& local) const
{
	float s;
	objectSpaceRay(ray, time, false, local, s);
	return local;
}

// Returns the hit distance, with -1 for a ray that misses the world box. The object passes itself
// on only when some material may be null, so traversal can ask about a hit; a null pointer tells
// it there is nothing to ask.
float Object::traceRay(const Ray& ray, float max_t, double time, ThreadContext& context, unsigned int ignore_tri,
                       HitInfo& hit_out) const
{
	if(world_box_test && !boxHit(ray, max_t, true))
		return -1.0f;
	const ObjectInterface* ob = possibly_null ? this : nullptr;
	Ray local;
	const Ray& r = identity ? ray : localRay(ray, time, local);
	if(mesh_tree)
		return (float)mesh_tree->traceRay(r, (double)max_t, context, ob, ignore_tri, hit_out);
	return (float)geometry->traceRay(r, (double)max_t, context, ob, ignore_tri, hit_out);
}

bool Object::doesFiniteRayHit(const Ray& ray, float max_t, double time, ThreadContext& context,
                              unsigned int ignore_tri) const
{
	if(world_box_test && !boxHit(ray, max_t, true))
		return false;
	const ObjectInterface* ob = possibly_null ? this : nullptr;
	Ray local;
	const Ray& r = identity ? ray : localRay(ray, time, local);
	if(mesh_tree)
		return mesh_tree->doesFiniteRayHit(r, max_t, context, ob, ignore_tri);
	return geometry->doesFiniteRayHit(r, max_t, context, ob, ignore_tri);
}

// Hands out the tree only for an identity transform, where world rays are already local rays. Any
// other object, or one not yet built, gives null and has to be traced through traceRay. The
// null-test object is set in either case.
const qz::Tree* Object::getWorldSpaceTree(const ObjectInterface*& null_test_object_out) const
{
	null_test_object_out = possibly_null ? this : nullptr;
	return world_box_test ? nullptr : mesh_tree;
}

void Object::getAllHits(const Ray& ray, double time, ThreadContext& context,
                        std::vector<DistanceHitInfo>& hits_out) const
{
	// There is no maximum distance here, so the box test runs without one. The output is cleared
	// on a miss too, so hits of an earlier call never remain.
	if(!boxHit(ray, 0.0f, false))
	{
		hits_out.clear();
		return;
	}
	const ObjectInterface* ob = possibly_null ? this : nullptr;
	hits_out.clear();
	if(identity)
	{
		geometry->getAllHits(ray, context, ob, hits_out);
		return;
	}
	Ray local;
	float s;
	// This query normalises the local direction, so its distances come back in local units. In an
	// object scaled by 2, a world unit has local length 0.5, and a local hit at 3 is divided by
	// 0.5 to give 6 in the world.
	objectSpaceRay(ray, time, true, local, s);
	geometry->getAllHits(local, context, ob, hits_out);
	for(DistanceHitInfo& h : hits_out)
		h.dist /= s;
}

// Assembles a full hit record for a candidate hit found during traversal, so that the material can
// judge it. ray and t are in object space, as the hit position is taken to the world through the
// path.
bool Object::isNonNullAtHit(ThreadContext& context, const Ray& ray, double t, unsigned int sub_elem_index, float u,
                            float v) const
{
	const HitInfo hit(sub_elem_index, Vec2<float>(u, v));
	FullHitInfo full;
	Vec4f n1, n2, n3;
	getNormals(context, hit, -666.0, ray.unit_dir, n1, n2, n3);
	full.geometric_normal = n2;
	full.original_geometric_normal = n1;
	full.shading_normal = n3;
	full.setShadingBasisFromNormal();
	full.hit_object = this;
	full.exterior_medium = nullptr;
	full.hitpos = transform_path.vecToWorld(ray.start_pos + ray.unit_dir * (float)t, -666.0);
	full.hit_info = hit;
	full.tex_coords = geometry;
	const MaterialBinding& binding = getMaterialBindingForHit(hit);
	return binding.material->isNonNullAtHit(context, full, binding);
}

//----------------------------------------------------------------------------------------------------------
// Hit queries

Vec4f Object::bumpedShadingNormal(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
                                  const Vec4f& n) const
{
	float h = 0, du = 0, dv = 0;
	binding.material->evaluateBump(context, hit, binding, *geometry, h, du, dv);
	// A flat bump returns n untouched. Otherwise the result below is not of unit length, so
	// callers must not rely on its length.
	if(du == 0 && dv == 0)
		return n;
	Vec4f dp_du, dp_dv, dn_du, dn_dv;
	geometry->getPartialDerivs(hit, dp_du, dp_dv, dn_du, dn_dv);
	dp_du = withW0(dp_du);
	dp_dv = withW0(dp_dv);
	// This is the cross product of the tangents after each is raised along n by its bump slope,
	// without the second-order term. With tangents (1,0,0) and (0,1,0), n (0,0,1), du 0.1 and dv 0
	// it gives (-0.1,0,1), a normal leaning away from the rise.
	return n * cross(dp_du, dp_dv).length() + cross(dp_du, n) * dv + cross(n, dp_dv) * du;
}

Vec4f Object::getGeometricNormal(const HitInfo& hit, double time) const
{
	// Normals do not transform like positions under scaling, hence normalToWorld, and their length
	// may change on the way, hence the normalise afterwards.
	return normalise(withW0(transform_path.normalToWorld(geometry->getGeometricNormal(hit), time)));
}

Vec4f Object::positionForHitInfo(const HitInfo& hit, double time) const
{
	return transform_path.vecToWorld(geometry->positionForHitInfo(hit), time);
}

Vec2<float> Object::getTexCoords(const HitInfo& hit, unsigned int uv_set) const
{
	return geometry->getTexCoords(hit, uv_set);
}

bool Object::isNullAtHit(ThreadContext& context, const HitInfo& hit, double /*time*/) const
{
	// Spares the material lookup for the common object whose materials are all reported as never
	// null.
	if(!possibly_null)
		return false;
	const MaterialBinding& binding = getMaterialBindingForHit(hit);
	return binding.material->isNullAtHit(context, *geometry, hit, binding);
}

//----------------------------------------------------------------------------------------------------------
// Summaries over the bound materials

bool Object::hasDisplacingMaterial() const
{
	for(const Reference<MaterialBinding>& b : material_bindings)
		if(b->material->displacing())
			return true;
	return false;
}

bool Object::isMaterialDisplacing(unsigned int mat_index) const
{
	// An index past the bindings counts as not displacing instead of reading out of bounds.
	return mat_index < material_bindings.size() && material_bindings[mat_index]->material->displacing();
}

float Object::evaluateDisplacement(ThreadContext& context, const HitInfo& hit, unsigned int mat_index,
                                   const TexCoordEvaluator& tex_coords) const
{
	const MaterialBinding& binding = bindingForMatIndex(mat_index);
	return binding.material->evaluateDisplacement(context, hit, binding, tex_coords);
}

bool Object::hasExitPortalMaterial() const
{
	for(const Reference<MaterialBinding>& b : material_bindings)
		if(b->material->isExitPortalMaterial())
			return true;
	return false;
}

unsigned int Object::getMaxNumScatterSamplesRequired() const
{
	unsigned int n = 0;
	for(const Reference<MaterialBinding>& b : material_bindings)
		n = std::max<unsigned int>(n, b->material->getNumScatterSamples());
	return n;
}

unsigned int Object::getMaxLayerIndex() const
{
	unsigned int n = 0;
	for(const Reference<MaterialBinding>& b : material_bindings)
		n = std::max(n, b->material->getMaxLayerIndex());
	return n;
}

bool Object::isEnvSphereGeometry() const
{
	return geometry->isEnvSphereGeometry();
}

float Object::getGeometryBoundingRadius() const
{
	return geometry->getBoundingRadius();
}

double Object::farthestCoordinate() const
{
	// Uses the cube around the bounding sphere and not world_aabb, so the result does not depend
	// on buildGeometry having set that box. A sphere of radius 1 moved to x = 5 spans 4 to 6
	// there, so the farthest coordinate is 6.
	const float r = geometry->getBoundingRadius();
	const qz::AABBox box = transform_path.worldSpaceAABB(qz::AABBox(Vec4f(-r, -r, -r, 1), Vec4f(r, r, r, 1)), r);
	double farthest = 0;
	for(int a = 0; a < 3; ++a)
		for(const float c : {box.min[a], box.max[a]})
		{
			// std::max would silently drop a NaN coordinate, so anything not finite is reported as
			// infinity.
			if(!std::isfinite(c))
				return std::numeric_limits<double>::infinity();
			farthest = std::max(farthest, std::fabs((double)c));
		}
	return farthest;
}

bool Object::isCameraObject() const
{
	return dynamic_cast<const Camera*>(geometry) != nullptr;
}

std::string Object::debugName() const
{
	return "Object, geometry=" + geometry->getName();
}

//----------------------------------------------------------------------------------------------------------
// Emission

void Object::emitterBuild(ThreadContext& context, double t0, double t1)
{
	// The tables are built once, and later calls return at once even with other times. An object
	// without emitting materials is marked built with its tables left empty, which the radiance
	// query below takes as no scaling.
	if(emitter_built)
		return;
	if(!emitter)
	{
		emitter_built = true;
		return;
	}

	Matrix4f to_world;
	transform_path.getToParentMatrix(t0, to_world);
	sub_elem_area.clear();
	geometry->getSubElementSurfaceAreas(to_world, sub_elem_area);
	const size_t n = sub_elem_area.size();
	sub_elem_power.assign(n, 0.0);

	// Shares about 10000 samples among the sub-elements but gives each at least 100: one gets
	// 10000, 12 get 833 each, and 200 get 100 each rather than 50. The inner max avoids dividing
	// by zero for an empty geometry.
	const unsigned int num_samples = std::max<unsigned int>(100, 10000 / (unsigned int)std::max<size_t>(n, 1));
	VoidMedium void_medium;

	for(size_t i = 0; i < n; ++i)
	{
		const unsigned int mat_index = geometry->getMaterialIndexForTri((unsigned int)i);
		const MaterialBinding& binding = bindingForMatIndex(mat_index);
		if(binding.material->luminanceUpperBound() == 0)
		{
			sub_elem_power[i] = 0;
			continue;
		}
		// Restarting from a fixed seed makes a sub-element's random sequence repeatable and
		// independent of how many were measured before it.
		MTwister rng(1);
		ShuffledLowDiscrepencySampler sampler(num_samples + 10, 3, rng);
		SampleServer server;
		double sum = 0;
		for(unsigned int s = 0; s < num_samples; ++s)
		{
			sampler.initSamples(server, false, 0);
			SampleServerWrapper w(server, rng, 0, 1);
			const float v = w.nextSamplePair().x;
			// Spreads the samples over the interval from t0 to t1: v = 0.25 between 0 and 1 gives
			// time 0.25.
			const double time = t0 * (1 - (double)v) + t1 * (double)v;
			SpectralVector wavelengths;
			PathTracingUtils::sampleWavelengths(w.nextSamplePair(), wavelengths);

			Vec4f pos, normal;
			HitInfo hit;
			geometry->sampleSubElement((unsigned int)i, w.nextSamplePair(), pos, normal, hit);
			const double pdf_a = geometry->subElementSamplingPDF((unsigned int)i, pos, sub_elem_area[i]);

			FullHitInfo full;
			full.geometric_normal = normal;
			full.original_geometric_normal = normal;
			full.shading_normal = normal;
			full.setShadingBasisFromNormal();
			full.hit_object = this;
			full.exterior_medium = &void_medium;
			full.hitpos = pos;
			full.hit_info = hit;
			full.tex_coords = geometry;

			Vec4f dir;
			// The cone is refused both here and in the density call below. The two must agree, or
			// the division by pdf_w would weight the samples wrongly.
			sampleExitDirection(pos, hit, w.nextSamplePair(), normal, false, time, dir);
			const double pdf_w = exitDirectionPDF(pos, hit, normal, dir, false, time);

			SpectralVector radiance;
			unsigned int layer;
			binding.material->getEmittedSpectralRadiance(context, full, binding, dir, wavelengths, radiance, layer);
			// Monte Carlo estimate of flux: luminance times cosine, over both densities. Under
			// cosine sampling the cosine cancels and leaves PI, so luminance 100 on an area of 2
			// (pdf_a 0.5) adds about 628 per sample.
			sum += (double)Spectrum::estimateLuminance(wavelengths, radiance) * std::fabs(dot(dir, normal)) /
			       (pdf_a * pdf_w);
		}
		sub_elem_power[i] = sum / num_samples;
	}

	// An emitter scale describes a whole material, not one triangle, so area and unscaled power
	// are summed per material before any factor is worked out.
	const size_t num_mats = material_bindings.size();
	std::vector<double> mat_area(num_mats, 0.0), mat_power(num_mats, 0.0);
	for(size_t i = 0; i < n; ++i)
	{
		const unsigned int m = geometry->getMaterialIndexForTri((unsigned int)i);
		mat_area[m] += sub_elem_area[i];
		mat_power[m] += sub_elem_power[i];
	}

	total_luminous_flux = 0;
	sub_elem_scale.assign(n, 0.0);
	emission_sampler = WeightedSampler<unsigned int>();
	for(size_t i = 0; i < n; ++i)
	{
		// Written this way, the test also skips a NaN power. Skipped sub-elements keep scale 0 and
		// never enter the sampler, and a material without any power is never divided by.
		if(!(sub_elem_power[i] > 0))
			continue;
		const unsigned int m = geometry->getMaterialIndexForTri((unsigned int)i);
		if(m >= emitter_scales.size())
			throw ObjectExcep("Missing emitter scale");
		const EmitterScale& es = emitter_scales[m];
		double factor = 1;
		switch(es.measure)
		{
		// The factor is the wanted quantity over the measured one: a flux of 800 asked of a
		// material measured at 200 gives 4, and each of its sub-elements keeps its share of the
		// total.
		case EmitterScale::LUMINOUS_FLUX:
			factor = es.value / mat_power[m];
			break;
		// Measured flux becomes intensity by the rule for a flat diffuse emitter, whose flux is PI
		// times its intensity along the normal. Luminance below divides by the material's area as
		// well, and emittance by the area alone.
		case EmitterScale::LUMINOUS_INTENSITY:
			factor = es.value / (mat_power[m] / PI);
			break;
		case EmitterScale::LUMINANCE:
			factor = es.value / (mat_power[m] / (PI * mat_area[m]));
			break;
		case EmitterScale::LUMINOUS_EMITTANCE:
			factor = es.value / (mat_power[m] / mat_area[m]);
			break;
		default:
			factor = 1;
			break;
		}
		sub_elem_scale[i] = factor;
		sub_elem_power[i] *= factor;
		total_luminous_flux += sub_elem_power[i];
		emission_sampler.addItem((unsigned int)i, sub_elem_power[i]);
	}
	// Without this check the densities below would divide by zero.
	if(total_luminous_flux == 0)
		throw ObjectExcep("Emitting object has zero total luminous flux.");
	// A mesh's area densities: a triangle's sampling density does not depend on the point.
	sub_elem_pdf.clear();
	if(mesh)
		for(size_t i = 0; i < n; ++i)
			sub_elem_pdf.push_back(sub_elem_power[i] / total_luminous_flux *
			                       mesh->subElementSamplingPDF((unsigned int)i, Vec4f(0, 0, 0, 1), sub_elem_area[i]));
	// A still mesh's sampled normals, one per table entry, in world space.
	emission_normals.clear();
	if(mesh && transform_path.getMotionKind() == TransformPath::Static)
		for(const unsigned int i : emission_sampler.items)
		{
			// A triangle is flat, so any barycentric position gives its geometric normal and (0,0)
			// will do.
			const Vec4f n = mesh->getGeometricNormal(HitInfo(i, Vec2<float>(0, 0)));
			emission_normals.push_back(identity ? n : normalise(withW0(transform_path.normalToWorld(n, t0))));
		}
	// Set last, so a build that threw is not taken for a finished one.
	emitter_built = true;
}

// k is a position in the emission sampler's table, not a sub-element index, and must lie within
// it. The point and normal are sampled in object space and moved to the world at the given time
// unless the transform is the identity.
Vec4f Object::sampleEntrySurface(size_t k, const Vec2<float>& samples, double time, Vec4f& normal_out,
                                 HitInfo& hit_out) const
{
	const unsigned int i = emission_sampler.items[k];
	Vec4f pos;
	if(mesh)
		mesh->sampleSubElement(i, samples, pos, normal_out, hit_out);
	else
		geometry->sampleSubElement(i, samples, pos, normal_out, hit_out);
	if(identity)
		return pos;
	normal_out = normalise(withW0(transform_path.normalToWorld(normal_out, time)));
	return transform_path.vecToWorld(pos, time);
}

// The chance of choosing the sub-element times the density of the point on it: power 30 out of 120
// with an area density of 0.5 gives 0.125. Sub-elements beyond the tables, or an object without
// measured flux, give 0, which also avoids dividing by zero.
double Object::computedSurfacePDF(const HitInfo& hit, const Vec4f& pos) const
{
	const unsigned int i = hit.sub_elem_index;
	if(i >= sub_elem_power.size() || !(total_luminous_flux > 0))
		return 0;
	return sub_elem_power[i] / total_luminous_flux * geometry->subElementSamplingPDF(i, pos, sub_elem_area[i]);
}

void Object::getEmittedSpectralRadiance(ThreadContext& context, const FullHitInfo& hit, const Vec4f& dir,
                                        const SpectralVector& wavelengths, double /*time*/,
                                        SpectralVector& radiance_out, unsigned int& layer_out) const
{
	// Emission is one-sided. The test uses the original geometric normal, and a direction exactly
	// along the surface counts as dark.
	if(dot(hit.original_geometric_normal, dir) <= 0)
	{
		radiance_out.set(0.0f);
		layer_out = 0;
		return;
	}
	const unsigned int i = hit.hit_info.sub_elem_index;
	const unsigned int m = mesh ? mesh->getMaterialIndexForTri(i) : geometry->getMaterialIndexForTri(i);
	const MaterialBinding& binding = bindingForMatIndex(m);
	binding.material->getEmittedSpectralRadiance(context, hit, binding, dir, wavelengths, radiance_out, layer_out);
	// Objects whose emission was never measured (no emitting material) keep the material's radiance.
	if(i < sub_elem_scale.size())
		radiance_out *= (float)sub_elem_scale[i];
	// The profile is looked up by material index, and a missing or null entry leaves the radiance
	// as it is. phi is measured about the shading basis and wrapped to run from 0 to 2 PI, so
	// -PI/2 becomes 3 PI/2.
	if(m < ies_profiles.size() && ies_profiles[m])
	{
		const Vec4f t = hit.shading_basis.getColumn(0);
		const Vec4f b = hit.shading_basis.getColumn(1);
		double phi = std::atan2((double)dot(dir, b), (double)dot(dir, t));
		if(phi < 0)
			phi += 2 * PI;
		// Rounding can push the dot product of two unit vectors just past 1, where acos would
		// return NaN.
		const double c = std::max(-1.0, std::min(1.0, (double)dot(hit.geometric_normal, dir)));
		const double theta = std::acos(c);
		radiance_out *= (float)ies_profiles[m]->getNormalisedLuminousIntensity(theta, phi);
	}
}

namespace
{
// The sky model behind an exit portal, when it wants sampling from a surface of normal n.
const SkyModelInterface* portalSkyModel(const Material& material, const Vec4f& n)
{
	// Follows the links from portal to environment to background to sky, where any missing one
	// ends in null and the callers then use plain cosine sampling. The sky is asked about -n
	// because its directions point towards the sky, against the light leaving the portal.
	const ExitPortalMaterial* portal = dynamic_cast<const ExitPortalMaterial*>(&material);
	const ExitPortalEnvironment* env = portal ? portal->getWorld() : nullptr;
	const Material* background = env ? env->getBackgroundMaterial() : nullptr;
	const SkyModelInterface* sky = background ? background->getSkyLight() : nullptr;
	if(sky && sky->shouldSampleSkyLight(Vec3<double>(-n.x, -n.y, -n.z)))
		return sky;
	return nullptr;
}
} // namespace

// Any change here has to be matched in exitDirectionPDF, which recomputes the same choices of sky,
// cone or cosine from the same inputs.
void Object::sampleExitDirection(const Vec4f& /*pos*/, const HitInfo& hit, const Vec2<float>& samples,
                                 const Vec4f& normal, bool cone_allowed, double /*time*/, Vec4f& dir_out) const
{
	const Material& material = *getMaterialBindingForHit(hit).material;
	const Vec4f n = withW0(normal);
	const Matrix4f frame = GeometrySampling::basisForNormal(n);
	const float u = samples.x, v = samples.y;
	if(material.isExitPortalMaterial())
	{
		const SkyModelInterface* sky = portalSkyModel(material, n);
		if(sky)
		{
			// Half the samples go to the sky and half to the cosine lobe, reusing u by stretching
			// its half back to the full range: 0.75 becomes 0.5 for the sky, and 0.2 becomes 0.4
			// for the lobe.
			if(u >= 0.5f || std::isnan(u))
			{
				Vec4f d;
				sky->sampleUnitdir(Vec2<float>((u - 0.5f) * 2, v), d);
				dir_out = -d;
			}
			else
				dir_out = GeometrySampling::sampleHemisphereCosineWeighted(frame, Vec2<float>(2 * u, v));
			return;
		}
		dir_out = GeometrySampling::sampleHemisphereCosineWeighted(frame, samples);
		return;
	}
	const double alpha = emission_cone_angle;
	// A negative angle, as set by the constructors, means no cone.
	if(!(alpha < 0) && cone_allowed)
	{
		// Uniform over the cone's solid angle, matching exitDirectionPDF.
		const float phi = 6.2831855f * u;
		// Runs evenly from 1 at v = 0 to cos(alpha) at v = 1: for a 60 degree cone, v = 0.5 gives
		// 0.75. The max in the next step keeps rounding from putting a negative number under the
		// root.
		const float cos_theta = 1.0f - v * (1.0f - (float)std::cos(alpha));
		const float sin_theta = std::sqrt(std::max(0.0f, 1.0f - cos_theta * cos_theta));
		dir_out = frame.getColumn(0) * (std::cos(phi) * sin_theta) + frame.getColumn(1) * (std::sin(phi) * sin_theta) +
		          n * cos_theta;
		return;
	}
	dir_out = GeometrySampling::sampleHemisphereCosineWeighted(frame, samples);
}

double Object::exitDirectionPDF(const Vec4f& /*pos*/, const HitInfo& hit, const Vec4f& normal, const Vec4f& dir,
                                bool cone_allowed, double /*time*/) const
{
	const Material& material = *getMaterialBindingForHit(hit).material;
	const Vec4f n = withW0(normal);
	const float c = std::max(0.0f, dot(n, dir));
	const float recip_pi = 0.31830987f;
	if(material.isExitPortalMaterial())
	{
		// The density is the even mix of both strategies whichever one produced dir, since either
		// could have. The sky is asked about -dir, undoing the sign change made when sampling it.
		const SkyModelInterface* sky = portalSkyModel(material, n);
		if(sky)
			return 0.5 * sky->pdf(-dir) + 0.5 * (double)(c * recip_pi);
		return c * recip_pi;
	}
	const double alpha = emission_cone_angle;
	// One over the cone's solid angle: at 60 degrees that is 1 / (0.5 * 2 PI), about 0.318, the
	// same for every direction in the cone.
	if(!(alpha < 0) && cone_allowed)
		return 1.0 / ((1.0 - std::cos(alpha)) * 2 * PI);
	return c * recip_pi;
}
