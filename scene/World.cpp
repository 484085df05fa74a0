/*
 * Owns the objects, media, camera and background of a scene, builds them into a traceable state
 * and answers ray, light and medium queries against it. The insert and set methods fill the scene
 * first; build() then reshapes the object list by merging static meshes and adding an environment
 * sphere, and derives the light table and the object tree from it. The queries are const and read
 * what build() left: the list, the tree, the table and the sphere's radius. Object pointers kept
 * outside the list, such as those to the camera object and the sphere, own nothing.
 */
#include "scene/World.h"

#include "geometry/EnvSphereGeometry.h"
#include "geometry/ObjectTree.h"
#include "geometry/RayMesh.h"
#include "geometry/RendererSettings.h"
#include "geometry/ThreadContext.h"
#include "materials/Medium.h"
#include "materials/TextureUnit.h"
#include "materials/VoidMedium.h"
#include "scene/Object.h"
#include "spectral/AdaptiveDistribution2D.h"
#include "spectral/Spectrum.h"
#include "utils/Array2d.h"
#include "utils/ConPrint.h"
#include "utils/PrintOutput.h"
#include "utils/SSE.h"
#include "utils/StopQuery.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <new>
#include <set>
#include <utility>

namespace
{
const double PI = 3.14159265358979323846;

// One key frame at time 0 with no translation and no rotation, for objects whose geometry already
// stands in world space: the merged mesh and the environment sphere.
qz::Vector<TransformKeyFrame, 16> identityKeyFrames()
{
	qz::Vector<TransformKeyFrame, 16> frames;
	frames.push_back(TransformKeyFrame(0.0, Vec4f(0, 0, 0, 1), Quat<float>::identity()));
	return frames;
}

// Constructs a T in 16-byte aligned storage, freeing the storage when the constructor throws.
template <class T, class... Args>
T* newAligned(Args&&... args)
{
	// The storage does not come from operator new, so whoever holds the raw pointer must call the
	// destructor and then alignedFree, as ~World() does for the tree.
	void* mem = SSE::alignedMalloc(sizeof(T), 16);
	try
	{
		return new(mem) T(std::forward<Args>(args)...);
	}
	catch(...)
	{
		SSE::alignedFree(mem);
		throw;
	}
}

// Scratch list of all-hits queries, one per thread.
std::vector<DistanceHitInfo>& threadHitList()
{
	// getContainingMedia() and areaLightSolidAnglePDF() both use this list, so neither may be
	// called while the other walks its hits on the same thread. They do not clear it between
	// objects and rely on getAllHits() to start it afresh.
	thread_local std::vector<DistanceHitInfo> hits;
	return hits;
}
} // namespace

// A strict comparison, as the sort in getContainingMedia() requires: media of equal precedence
// compare false both ways and so keep the order in which they were met.
bool precedence_lessthan(const Medium* a, const Medium* b)
{
	return a->precedence < b->precedence;
}

// The radius of -1 stands until buildEnvSphere() sets it; traceRay() reads it only under
// env_sphere_catches_misses, which needs a sphere.
World::World()
    : shutter_start(0)
    , shutter_end(1)
    , smart_path_tracer()
    , object_tree(nullptr)
    , default_medium(new VoidMedium())
    , camera_ptr(nullptr)
    , camera_object(nullptr)
    , env_sphere_object(nullptr)
    , env_sphere_catches_misses(false)
    , env_sphere_radius(-1)
    , recip_env_sphere_radius(-1)
    , potentially_null_material(false)
{
}

World::~World()
{
	// Destroyed first, while the tree, objects and media still exist.
	smart_path_tracer.reset();
	if(object_tree)
	{
		// The tree was made by placement new in aligned storage, so a plain delete would not match
		// it.
		object_tree->~ObjectTree();
		SSE::alignedFree(object_tree);
	}
	// The camera object and the environment sphere are entries of this list too, and are deleted
	// here only.
	for(Object* ob : objects)
		delete ob;
	for(Medium* m : media)
		delete m;
	delete default_medium;
}

//----------------------------------------------------------------------------------------------------------
// Filling

void World::insertObject(std::unique_ptr<Object> object)
{
	// The unique_ptr lets go only after push_back has succeeded, so a failed allocation does not
	// lose the object.
	objects.push_back(object.get());
	object.release();
}

void World::insertCameraObject(std::unique_ptr<Object> object)
{
	// A second, non-owning pointer to the list entry, through which build() hands the object the
	// camera's containing media.
	camera_object = object.get();
	objects.push_back(object.release());
}

void World::setCamera(const AlignedRef<Camera, 16>& camera)
{
	if(camera.getPointer() != camera_ref.getPointer())
		camera_ref = camera;
	// camera_ref keeps the camera alive and camera_ptr is its plain alias, so the two must change
	// together.
	camera_ptr = camera_ref.getPointer();
}

void World::insertMedium(std::unique_ptr<Medium> medium)
{
	media.push_back(medium.get());
	medium.release();
}

void World::setBackgroundMaterial(const Reference<Material>& material)
{
	// The background can be set once; a second call throws even for the same material. A null
	// reference does not count as set.
	if(background_material.nonNull())
		throw WorldExcep("Can't set a background material when it has already been set.");
	background_material = material;
}

//----------------------------------------------------------------------------------------------------------
// Build

bool World::anyExitPortal() const
{
	// Scans the list at each call, so the answer follows the objects as they are at that point of
	// the build.
	for(const Object* ob : objects)
		if(ob->hasExitPortalMaterial())
			return true;
	return false;
}

// The order of the steps is binding. Displacement works on each object before merging, merging
// leaves fewer meshes to build, the sphere is sized from the boxes of the other objects, and
// emitterBuild() runs once the sphere is in the list. The light table then reads the fluxes, and
// indices and tree come from the final list. An ObjectExcep from a step leaves as a WorldExcep,
// and a stop request is checked before each object in the long loops.
void World::build(ThreadContext& context, bool /*bidirectional*/, const std::string& appdata_dir, bool /*cache_trees*/,
                  double image_height, const RendererSettings& settings, PrintOutput& print_output, double t0,
                  double t1)
{
	const bool verbose = settings.verbose;

	// Subdivision and displacement.
	if(camera_ptr)
	{
		// The angle one image row covers, by the small-angle rule. A sensor 0.024 high at distance
		// 0.05 with 480 rows gives 0.024 / (480 * 0.05) = 0.001 radians.
		const double pixel_angle = camera_ptr->getSensorHeight() / (image_height * camera_ptr->getLensSensorDist());
		for(Object* ob : objects)
		{
			StopQuery::check(context.stop_request);
			try
			{
				ob->subdivideAndDisplace(context, *camera_ptr, pixel_angle, print_output, verbose, t0, t1);
			}
			catch(ObjectExcep& e)
			{
				throw WorldExcep("ObjectExcep: " + e.what());
			}
		}
	}

	mergeObjectsToIdentityObject();

	for(Object* ob : objects)
	{
		StopQuery::check(context.stop_request);
		try
		{
			ob->buildGeometry(context, appdata_dir, settings, print_output, verbose, t0, t1);
		}
		catch(ObjectExcep& e)
		{
			throw WorldExcep("ObjectExcep: " + e.what());
		}
	}

	if(background_material.isNull())
	{
		if(anyExitPortal())
			throw WorldExcep("Can not use exit portals without defining a background material. (constant, sun/sky, "
			                 "environment map)");
	}
	else
		buildEnvSphere(context, appdata_dir, settings, print_output, verbose, t0, t1);

	for(Object* ob : objects)
	{
		StopQuery::check(context.stop_request);
		try
		{
			ob->emitterBuild(context, t0, t1);
		}
		catch(ObjectExcep& e)
		{
			throw WorldExcep("ObjectExcep: " + e.what());
		}
	}

	buildLightTable(print_output);

	// A sphere exists only if there is a background material, so the first test also guards the
	// dereferences after it. Backgrounds with a sky model or without textures get no table here.
	if(env_sphere_object && background_material->getSkyLight() == nullptr &&
	   !background_material->getTextures().empty())
		buildEnvMapTable(context, print_output);

	// Merging and the added sphere have changed the list, so indices are given out only now that
	// it is final.
	for(size_t i = 0; i < objects.size(); ++i)
		objects[i]->setObjectIndex((int)i);

	if(object_tree)
	{
		object_tree->~ObjectTree();
		SSE::alignedFree(object_tree);
		object_tree = nullptr;
	}
	StopQuery::check(context.stop_request);
	object_tree = newAligned<qz::ObjectTree>();
	// The environment sphere, whose cone angle buildEnvSphere() sets above 0, stays out of the
	// tree: traceRay() intersects it by formula after a miss, and traceEnvSphere() asks it
	// directly.
	for(const Object* ob : objects)
		if(!(ob->emission_cone_angle > 0) && !ob->isCameraObject())
			object_tree->insertObject(ob);
	object_tree->build(print_output);

	for(Object* ob : objects)
	{
		// The media around one surface point, taken at the middle of the sample square at time t0,
		// stand for the whole emitter. This needs the object list complete, since
		// getContainingMedia() shoots a ray through all of it.
		if(!ob->isEmitter() || ob->getEmissionSampler().empty())
			continue;
		Vec4f n;
		HitInfo hit;
		const Vec4f p = ob->sampleSurface(context, Vec2<float>(0.5f, 0.5f), t0, n, hit);
		ob->setContainingMedia(getContainingMedia(p, context, t0));
	}
	if(camera_ptr)
	{
		Vec4f lens_cs, lens_ws;
		camera_ptr->sampleLensPos(Vec2<float>(0.5f, 0.5f), t0, lens_cs, lens_ws);
		camera_ptr->containing_media = getContainingMedia(lens_ws, context, t0);
		if(camera_object)
			camera_object->setContainingMedia(camera_ptr->containing_media);
	}

	// With an exit portal in the scene a ray that leaves it stays a miss in traceRay(); otherwise
	// the sphere takes every miss.
	env_sphere_catches_misses = env_sphere_object != nullptr && !anyExitPortal();

	// One binding with a potentially null material is enough to set the flag for the whole scene.
	potentially_null_material = false;
	for(const Object* ob : objects)
		for(const Reference<MaterialBinding>& b : ob->getMaterialBindings())
			potentially_null_material = potentially_null_material || b->material->potentiallyNull();
}

void World::buildEnvSphere(ThreadContext& context, const std::string& appdata_dir, const RendererSettings& settings,
                           PrintOutput& print_output, bool verbose, double t0, double t1)
{
	qz::AABBox box;
	getSceneAABBox(box);
	double far_corner[3];
	// The larger absolute coordinate on each axis gives the box corner farthest from the origin,
	// so a ball of radius r0 around the origin holds the whole box.
	for(unsigned a = 0; a < 3; ++a)
		far_corner[a] = std::max(std::fabs((double)box.min[a]), std::fabs((double)box.max[a]));
	const double r0 =
	    std::sqrt(far_corner[0] * far_corner[0] + far_corner[1] * far_corner[1] + far_corner[2] * far_corner[2]);
	// Ten times the scene's reach. A box from (-3, 0, 0) to (1, 4, 0) has the far corner (3, 4,
	// 0), so r0 is 5 and the radius 50. The cone angle is the one under which the scene ball
	// appears from the sphere, asin(5 / 50). A box that is only the origin gets radius 1 and the
	// same angle, which avoids 0 / 0.
	const double radius = r0 == 0 ? 1.0 : 10.0 * r0;
	const double cone_angle = r0 == 0 ? std::asin(0.1) : std::asin(r0 / radius);

	if(background_emitter_scales.empty())
		background_emitter_scales.push_back(EmitterScale());

	SkyModelInterface* const sky = background_material->getSkyLight();
	try
	{
		AlignedRef<Geometry, 16> geometry(newAligned<EnvSphereGeometry>(radius, sky));
		std::unique_ptr<Object> ob(new Object(geometry, identityKeyFrames(), Matrix3<float>::identity(),
		                                      std::vector<Reference<Material>>(1, background_material),
		                                      background_emitter_scales, std::vector<const IESDatum*>(1, nullptr)));
		ob->sky_model = sky;
		ob->use_env_sampling = false;
		// A value above 0 also marks the sphere for other code: build() keeps it out of the tree
		// and getSceneAABBox() out of the scene box.
		ob->emission_cone_angle = cone_angle;
		ob->buildGeometry(context, appdata_dir, settings, print_output, verbose, t0, t1);
		// Reached only when buildGeometry() succeeded; on a throw the unique_ptr deletes the
		// object, and neither this pointer nor the list has seen it.
		env_sphere_object = ob.get();
		objects.push_back(ob.release());
	}
	catch(ObjectExcep& e)
	{
		throw WorldExcep(e.what());
	}
	env_sphere_radius = radius;
	recip_env_sphere_radius = 1.0 / radius;
}

// Fills light_sampler and emitting_objects with the same objects in the same order. Choosing a
// light and areaLightSolidAnglePDF() must agree on that set and on light_select_prob, so the two
// containers are reset and filled together.
void World::buildLightTable(PrintOutput& print_output)
{
	const bool portals = anyExitPortal();
	std::vector<double> weights(objects.size(), 0.0);
	light_sampler = WeightedSampler<const Object*>();
	emitting_objects.clear();
	for(size_t i = 0; i < objects.size(); ++i)
	{
		Object* ob = objects[i];
		const double flux = ob->totalEmittedLuminousFlux();
		double weight = flux;
		// Only the part of the sphere's flux within its emission cone counts. With sin 0.1 the
		// factor 1 - cos is about 0.005, so a flux of 1000 weighs about 5; beside a lamp of weight
		// 15 the sphere is chosen about one time in four. With exit portals it weighs 0 and is
		// left out.
		if(ob->isEnvSphereGeometry())
			weight = portals ? 0.0 : flux * (1 - std::cos(ob->emission_cone_angle));
		weights[i] = weight;
		if(weight > 0)
		{
			print_output.print("Light luminous flux (geometry name=" + ob->getGeometry().getName() +
			                   "): " + doubleToStringScientific(flux, 3) + " lm");
			light_sampler.addItem(ob, weight);
			emitting_objects.push_back(ob);
		}
	}
	// A second pass, because the total weight is known only after the last item. The cap at 1
	// takes off any rounding excess.
	for(size_t i = 0; i < objects.size(); ++i)
		if(weights[i] > 0)
			objects[i]->light_select_prob = std::min(weights[i] / light_sampler.total_weight, 1.0);
}

// Evaluates the sphere's emitted luminance for one direction per texel of the background's first
// texture, spreads the maxima to neighbouring texels and gives the result to the sphere geometry
// as its sampling distribution. An empty map leaves the geometry without one.
void World::buildEnvMapTable(ThreadContext& context, PrintOutput& print_output)
{
	print_output.print("Processing Environment Map...");
	const Map2D& map = *background_material->getTextures()[0]->getMap();
	const unsigned int w = map.getWidth(), h = map.getHeight();
	EnvSphereGeometry* env_geom = dynamic_cast<EnvSphereGeometry*>(&env_sphere_object->getGeometry());
	if(w == 0 || h == 0 || !env_geom)
	{
		print_output.print("\tDone.");
		return;
	}
	Array2d<float> lum(w, h);
	SpectralVector wavelengths;
	// The middles of eight equal bands between 400 and 700: k = 0 gives 418.75 and k = 7 gives
	// 681.25.
	for(int k = 0; k < 8; ++k)
		wavelengths[k] = 400.0f + ((float)k + 0.5f) * 37.5f;

	const float radius = (float)env_sphere_radius;
	for(unsigned int y = 0; y < h; ++y)
	{
		// Row 0 looks along +z and row h / 2 along the equator; column 0 is +x and column w / 4 is
		// +y.
		const float theta = ((float)y / (float)h) * (float)PI;
		const float c = std::cos(theta);
		// Rounding can take c * c just above 1, and the square root would then not be a number.
		const float s = std::sqrt(std::max(0.0f, 1 - c * c));
		for(unsigned int x = 0; x < w; ++x)
		{
			const float phi = ((float)x / (float)w) * 2 * (float)PI;
			const Vec4f d(std::cos(phi) * s, std::sin(phi) * s, c, 0);
			FullHitInfo hit;
			hit.hitpos = Vec4f(d.x * radius, d.y * radius, d.z * radius, 1);
			// The normals point inward, since the sphere is seen from inside; the light asked for
			// below leaves in that same direction.
			hit.geometric_normal = -d;
			hit.original_geometric_normal = -d;
			hit.shading_normal = -d;
			hit.setShadingBasisFromNormal();
			hit.hit_object = env_sphere_object;
			hit.exterior_medium = nullptr;
			// The same longitude and polar angle that traceRay() stores for a sphere hit, so both
			// reach the texture alike. atan2 gives longitudes in -pi to pi, while phi runs from 0
			// to 2 pi.
			hit.hit_info = HitInfo(0, Vec2<float>(std::atan2(d.y, d.x), std::acos(std::max(-1.0f, std::min(1.0f, c)))));
			hit.tex_coords = env_geom;
			SpectralVector radiance;
			unsigned int layer;
			env_sphere_object->getEmittedSpectralRadiance(context, hit, -d, wavelengths, 0.0, radiance, layer);
			lum.elem(x, y) = Spectrum::estimateLuminance(wavelengths, radiance);
		}
	}

	Array2d<float> dilated(w, h);
	for(unsigned int y = 0; y < h; ++y)
		for(unsigned int x = 0; x < w; ++x)
		{
			// The maximum over the texel and its eight neighbours, so a bright texel also raises
			// the dark ones beside it.
			float m = 0;
			for(int j = -1; j <= 1; ++j)
				for(int i = -1; i <= 1; ++i)
				{
					// The size is added before the remainder because % of a negative int is not
					// positive in C++. For w = 8, x = 0 and i = -1 this gives 7, the last column.
					// Rows wrap in the same way.
					const unsigned int xx = (unsigned int)(((int)x + i + (int)w) % (int)w);
					const unsigned int yy = (unsigned int)(((int)y + j + (int)h) % (int)h);
					m = std::max(m, lum.elem(xx, yy));
				}
			dilated.elem(x, y) = m;
		}

	std::vector<std::vector<AdaptiveDistribution2D::Range2>> ranges;
	env_geom->setDistribution(std::make_unique<AdaptiveDistribution2D>(dilated, 0.0f, 0, ranges));
	print_output.print("\tDone.");
}

// Folds the meshes that stand still, emit nothing and belong to one object into a single
// world-space mesh, and deletes the objects they came from. The rest stay in order, and the merged
// object goes to the end of the list.
void World::mergeObjectsToIdentityObject()
{
	auto mergeable = [](Object* ob) -> RayMesh*
	{
		RayMesh* mesh = dynamic_cast<RayMesh*>(&ob->getGeometry());
		// A mesh with several instances must stay, because merging empties the source arrays that
		// the other objects still use.
		if(!mesh || ob->isEmitter() || mesh->num_instances != 1 ||
		   ob->getTransformPath().getMotionKind() != TransformPath::Static)
			return nullptr;
		return mesh;
	};

	// The merged mesh has one fixed number of UV sets, so a first pass finds the largest. When
	// nothing can be merged, the list stays untouched.
	unsigned int num_uv_sets = 0;
	bool any = false;
	for(Object* ob : objects)
		if(const RayMesh* mesh = mergeable(ob))
		{
			num_uv_sets = std::max(num_uv_sets, mesh->num_uv_sets);
			any = true;
		}
	if(!any)
		return;

	AlignedRef<Geometry, 16> merged_ref(
	    newAligned<RayMesh>("identity_mesh", false, 0u, 0.0, true, 0.0, false, false, false, false, 0.0));
	RayMesh& merged = static_cast<RayMesh&>(*merged_ref);
	merged.setMaxNumTexcoordSets(num_uv_sets);

	std::vector<Object*> kept;
	std::vector<Reference<MaterialBinding>> bindings;
	std::vector<Vec2<float>> tuple(num_uv_sets);
	for(Object* ob : objects)
	{
		RayMesh* const mesh = mergeable(ob);
		if(!mesh)
		{
			kept.push_back(ob);
			continue;
		}
		// Offsets are read before this object's data is appended. With 100 vertices already
		// merged, a triangle (0, 1, 2) becomes (100, 101, 102); with 2 bindings before it,
		// material 0 becomes 2.
		const unsigned int vert_offset = (unsigned int)merged.vertices.size();
		const unsigned int uv_offset = merged.num_uv_tuples;
		const unsigned int binding_offset = (unsigned int)bindings.size();
		// Copied before either branch below, since both end by deleting the object.
		bindings.insert(bindings.end(), ob->getMaterialBindings().begin(), ob->getMaterialBindings().end());

		const TransformPath& path = ob->getTransformPath();
		auto toWorld = [&path](Vec3<float>& pos, Vec3<float>& normal)
		{
			// Only static objects get here, so time 0 serves for all times. Points carry w = 1 so
			// that the translation applies, normals w = 0.
			const Vec4f p = path.vecToWorld(Vec4f(pos.x, pos.y, pos.z, 1), 0.0);
			Vec4f n = path.normalToWorld(Vec4f(normal.x, normal.y, normal.z, 0), 0.0);
			// Clears what the transform may have left in w, so that the length covers x, y and z
			// only.
			n.w = 0;
			const float len = n.length();
			if(len > 0) // a vertex without a normal keeps the zero normal
				n /= len;
			pos = Vec3<float>(p.x, p.y, p.z);
			normal = Vec3<float>(n.x, n.y, n.z);
		};
		// Nothing but this object uses the mesh, and the object goes now: its arrays are taken over when they
		// fit as they are, and released once copied otherwise.
		RayMesh& source = *mesh;
		// The number of UV sets must match because tuples lie num_uv_sets apart in the array;
		// another count would shift every lookup.
		if(merged.vertices.empty() && merged.triangles.size() == 0 && merged.num_uv_tuples == 0 &&
		   source.num_uv_sets == num_uv_sets)
		{
			merged.takeOverUnchecked(source, source.normal_smoothing, toWorld);
			delete ob;
			continue;
		}

		for(const RayMeshVertex& v : source.vertices)
		{
			Vec3<float> pos = v.pos, normal = v.normal;
			toWorld(pos, normal);
			merged.addVertexUnchecked(pos, normal);
		}
		// Sets the source lacks keep this zero: a source with one set, merged into two, writes its
		// own UV to slot 0 and (0, 0) to slot 1.
		std::fill(tuple.begin(), tuple.end(), Vec2<float>(0, 0));
		for(unsigned int t = 0; t < source.num_uv_tuples; ++t)
		{
			for(unsigned int s = 0; s < source.num_uv_sets; ++s)
				tuple[s] = source.uvs[t * source.num_uv_sets + s];
			merged.addUVs(tuple);
		}
		for(size_t t = 0; t < source.triangles.size(); ++t)
		{
			const RayMeshTriangle& tri = source.triangles[t];
			const unsigned int vi[3] = {tri.vertex_indices[0] + vert_offset, tri.vertex_indices[1] + vert_offset,
			                            tri.vertex_indices[2] + vert_offset};
			const unsigned int ui[3] = {tri.uv_indices[0] + uv_offset, tri.uv_indices[1] + uv_offset,
			                            tri.uv_indices[2] + uv_offset};
			// Smoothing goes with each triangle, since the merged objects may differ in it.
			merged.addTriangleUnchecked(vi, ui, tri.getMatIndex() + binding_offset, source.normal_smoothing);
		}
		source.releaseMergedData();
		delete ob;
	}
	// Drops the pointers to the objects deleted above.
	objects = kept;

	if(!bindings.empty())
	{
		try
		{
			// One default emitter scale and one null IES entry per binding lose nothing, because
			// emitters are never merged.
			std::unique_ptr<Object> ob(new Object(merged_ref, identityKeyFrames(), Matrix3<float>::identity(), bindings,
			                                      std::vector<EmitterScale>(bindings.size()),
			                                      std::vector<const IESDatum*>(bindings.size(), nullptr)));
			objects.push_back(ob.release());
		}
		catch(ObjectExcep& e)
		{
			conPrint(e.what());
			throw WorldExcep("Error while merging: " + e.what());
		}
	}
}

//----------------------------------------------------------------------------------------------------------
// Queries

double World::traceRay(const Ray& ray, double time, ThreadContext& context, const Object* ignore_object,
                       unsigned int ignore_sub_element, FullHitInfo& hit) const
{
	// The result counts as a miss until a hit is stored: a miss returns -1 with a null hit_object
	// and leaves the normals and position as the caller had them.
	hit.hit_object = nullptr;
	hit.tex_coords = nullptr;
	hit.hit_info.sub_elem_index = 0;

	const ObjectInterface* hit_ob = nullptr;
	HitInfo hit_info(0, Vec2<float>(0, 0));
	float t = -1.0f;
	if(object_tree)
		t = object_tree->traceRay(ray, context, time, ignore_object, ignore_sub_element, hit_ob, hit_info);

	// Solves |o + t * d| = r for a unit direction and an origin inside the sphere, where only the
	// root with the plus sign lies ahead. From (3, 0, 0) along +x with r = 50, b is 3 and the
	// distance is sqrt(9 - (9 - 2500)) - 3 = 47.
	if(env_sphere_catches_misses && t < 0)
	{
		const Vec4f& o = ray.start_pos;
		const Vec4f& d = ray.unit_dir;
		const float r = (float)env_sphere_radius;
		const float b = o.x * d.x + o.y * d.y + o.z * d.z;
		const float oo = o.x * o.x + o.y * o.y + o.z * o.z;
		t = std::sqrt(b * b - (oo - r * r)) - b;
		const float px = o.x + t * d.x, py = o.y + t * d.y, pz = o.z + t * d.z;
		// Without the clamp, rounding at the poles could hand acos a value beyond 1.
		const float cz = std::max(-1.0f, std::min(1.0f, pz * (float)recip_env_sphere_radius));
		hit_info = HitInfo(0, Vec2<float>(std::atan2(py, px), std::acos(cz)));
		hit_ob = env_sphere_object;
	}

	if(t > 0 && hit_ob)
	{
		const Object* ob = static_cast<const Object*>(hit_ob);
		Vec4f n1, n2, n3;
		ob->getNormals(context, hit_info, time, ray.unit_dir, n1, n2, n3);
		hit.geometric_normal = n2;
		hit.original_geometric_normal = n1;
		hit.shading_normal = n3;
		hit.setShadingBasisFromNormal();
		hit.hit_object = ob;
		hit.exterior_medium = nullptr;
		// Summed in double and rounded to float once, which keeps distant hit points closer to the
		// surface.
		hit.hitpos = Vec4f((float)((double)ray.start_pos.x + (double)ray.unit_dir.x * t),
		                   (float)((double)ray.start_pos.y + (double)ray.unit_dir.y * t),
		                   (float)((double)ray.start_pos.z + (double)ray.unit_dir.z * t), 1.0f);
		hit.hit_info = hit_info;
		hit.tex_coords = &ob->getGeometry();
		hit.spawn_offset = surfaceOffset(hit.hitpos, n2, t, !ob->isIdentity());
		return t;
	}
	return -1.0;
}

void World::transmittanceThroughGlass(const Ray& ray, float max_distance, ThreadContext& context, double time,
                                      const Object* ignore_object, unsigned int ignore_sub_element,
                                      const SpectralVector& wavelengths, SpectralVector& transmittance) const
{
	// Follows the ray from surface to surface up to max_distance, multiplying in the transmittance
	// of each glass slab it leaves. Any other surface that is not null at the hit makes the result
	// 0.
	if(!object_tree)
	{
		transmittance.set(1.0f);
		return;
	}
	transmittance.set(1.0f);
	float remaining = max_distance;
	// Entering and leaving must alternate, starting outside: leaving glass that was never entered,
	// or entering a second time before leaving, counts as blocked.
	bool inside = false;
	Ray cur = ray;
	while(true)
	{
		const ObjectInterface* hit_if = nullptr;
		HitInfo hit;
		const float t = object_tree->traceRay(cur, context, time, ignore_object, ignore_sub_element, hit_if, hit);
		// Nothing more lies within the remaining distance, so the product so far is the answer.
		if(t <= 0 || !hit_if || t > remaining)
			return;
		const Object* ob = static_cast<const Object*>(hit_if);
		// A surface that is null at the hit changes neither the transmittance nor the inside flag;
		// the walk just goes on behind it.
		if(!ob->isNullAtHit(context, hit, time))
		{
			const Material* material = ob->getMaterialForHit(hit);
			if(!material->isArchGlass())
			{
				transmittance.set(0.0f);
				return;
			}
			// A normal facing the ray (c <= 0) means entering, otherwise leaving.
			const float c = dot(ob->getGeometricNormal(hit, time), ray.unit_dir);
			if(c <= 0)
			{
				if(inside)
				{
					transmittance.set(0.0f);
					return;
				}
				inside = true;
			}
			else
			{
				if(!inside)
				{
					transmittance.set(0.0f);
					return;
				}
				SpectralVector glass;
				// cur starts at the last surface passed, so t is the path travelled since then and
				// not from the ray's origin.
				material->archGlassTransmittance(context, cur.start_pos, ob->getGeometricNormal(hit, time),
				                                 ray.unit_dir, t, wavelengths, glass);
				transmittance *= glass;
				inside = false;
			}
		}
		// A point from the hit's coordinates: rounded as a transformed object's is.
		const Vec4f p = ob->positionForHitInfo(hit, time);
		const Vec4f n = ob->getGeometricNormal(hit, time);
		// The next ray starts shifted off the surface, or it could meet the same surface again. A
		// hit at 4 of 10 leaves 6 to go.
		makeSurfaceRay(p, n, surfaceOffset(p, n, t, true), ray.unit_dir, cur);
		remaining -= t;
	}
}

std::vector<const Medium*> World::getContainingMedia(const Vec4f& point, ThreadContext& context, double time) const
{
	// 1 / sqrt(3), which makes the diagonal direction a unit vector.
	const float k = 0.57735026919f;
	const Vec4f dir(k, k, k, 0);
	Ray ray;
	makeRay(point, dir, ray);

	// Net crossings per medium along the ray, +1 on entering and -1 on leaving. A closed body
	// ahead adds +1 and -1 and cancels out; one around the point is only left, so its sum is
	// negative. Objects that share a medium share its count.
	std::vector<std::pair<const Medium*, int>> counts;
	std::vector<DistanceHitInfo>& hits = threadHitList();
	for(const Object* ob : objects)
	{
		ob->getAllHits(ray, time, context, hits);
		for(const DistanceHitInfo& h : hits)
		{
			const Medium* medium = ob->getMaterialForHit(h)->getInteriorMedium();
			if(!medium)
				continue;
			const int delta = dot(ob->getGeometricNormal(h, time), dir) < 0 ? 1 : -1;
			auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == medium; });
			if(it == counts.end())
				counts.push_back(std::make_pair(medium, delta));
			else
				it->second += delta;
		}
	}
	std::vector<const Medium*> result;
	// The default medium is present for every point, so the result is never empty; after sorting,
	// the medium of highest precedence stands last.
	result.push_back(default_medium);
	for(const auto& c : counts)
		if(c.second < 0)
			result.push_back(c.first);
	std::stable_sort(result.begin(), result.end(), precedence_lessthan);
	return result;
}

double World::areaLightSolidAnglePDF(const Vec4f& origin, const Vec4f& direction, const Vec4f& /*normal*/, double time,
                                     ThreadContext& context, const Object* light, bool& hit_light) const
{
	// Sums the density of sampling this direction over every emitter the line meets, at all hits
	// and without regard to what blocks them. light affects only hit_light, not the sum.
	hit_light = false;
	Ray ray;
	makeRay(origin, direction, ray);
	double pdf = 0;
	std::vector<DistanceHitInfo>& hits = threadHitList();
	for(const Object* ob : emitting_objects)
	{
		ob->getAllHits(ray, time, context, hits);
		for(const DistanceHitInfo& h : hits)
		{
			const Vec4f n = ob->getGeometricNormal(h, time);
			const Vec4f p = origin + direction * h.dist;
			// Density per area, including the chance that this light is chosen, turned into
			// density per solid angle by distance squared over |cos|. With distance 2, p_a 0.25
			// and |cos| 0.5 it is 4 * 0.25 / 0.5 = 2. An edge-on hit (c = 0) adds nothing but
			// still counts for hit_light.
			const float p_a = (float)(ob->light_select_prob * ob->surfacePDF(h, p, time));
			const float c = std::fabs(dot(direction, n));
			if(c != 0)
				pdf += (double)(h.dist * h.dist * p_a / c);
			if(ob == light)
				hit_light = true;
		}
	}
	return pdf;
}

unsigned int World::getNumLayers() const
{
	unsigned int m = 0;
	for(const Object* ob : objects)
		m = std::max(m, ob->getMaxLayerIndex());
	// Asked separately, since the background belongs to an object of the list only after build().
	if(background_material.nonNull())
		m = std::max(m, background_material->getMaxLayerIndex());
	// Highest index to count: a top index of 2 means 3 layers, and an empty world still has 1.
	return m + 1;
}

unsigned int World::getMaxNumScatterSamplesRequired() const
{
	// 16 is the lower bound, whatever the objects ask for.
	unsigned int m = 16;
	for(const Object* ob : objects)
		m = std::max(m, ob->getMaxNumScatterSamplesRequired());
	return m;
}

unsigned int World::totalNumTriangles() const
{
	// Counts a mesh once per object that uses it: 1000 triangles shared by three objects give 3000
	// here and 1000 in numUniqueTriangles().
	unsigned int n = 0;
	for(const Object* ob : objects)
		if(const RayMesh* mesh = dynamic_cast<const RayMesh*>(&ob->getGeometry()))
			n += (unsigned int)mesh->triangles.size();
	return n;
}

unsigned int World::numUniqueTriangles() const
{
	std::set<const RayMesh*> seen;
	unsigned int n = 0;
	for(const Object* ob : objects)
		if(const RayMesh* mesh = dynamic_cast<const RayMesh*>(&ob->getGeometry()))
			if(seen.insert(mesh).second)
				n += (unsigned int)mesh->triangles.size();
	return n;
}

unsigned int World::numDynamicObjects() const
{
	unsigned int n = 0;
	for(const Object* ob : objects)
		if(ob->getTransformPath().getMotionKind() != TransformPath::Static)
			++n;
	return n;
}

void World::getSceneAABBox(qz::AABBox& box) const
{
	// Starts inside out, so the first real box replaces it on both sides; with no object and no
	// camera it stays that way.
	box = qz::AABBox(Vec4f(1e20f, 1e20f, 1e20f, 1), Vec4f(-1e20f, -1e20f, -1e20f, 1));
	// The environment sphere is left out, as its own size is derived from this box.
	for(const Object* ob : objects)
		if(!(ob->emission_cone_angle > 0))
		{
			const qz::AABBox b = ob->getWorldAABBox();
			box.min = min(box.min, b.min);
			box.max = max(box.max, b.max);
		}
	// Including the camera keeps it within the environment sphere, whose intersection in
	// traceRay() expects an origin inside.
	if(camera_ptr)
	{
		const qz::AABBox& b = camera_ptr->getAABBoxWS();
		box.min = min(box.min, b.min);
		box.max = max(box.max, b.max);
	}
}

//----------------------------------------------------------------------------------------------------------
// ExitPortalEnvironment

const TexCoordEvaluator* World::getEnvSphereTexCoords() const
{
	return env_sphere_object ? &env_sphere_object->getGeometry() : nullptr;
}

float World::traceEnvSphere(const Ray& ray, float max_dist, double time, ThreadContext& context, HitInfo& hit_out) const
{
	// Without a sphere the answer is -1, as for a miss in traceRay().
	if(!env_sphere_object)
		return -1.0f;
	return env_sphere_object->traceRay(ray, max_dist, time, context, 0xFFFFFFFFu, hit_out);
}

void World::envSphereNormals(ThreadContext& context, const HitInfo& hit, double time, const Vec4f& ray_dir,
                             Vec4f& n1_out, Vec4f& n2_out, Vec4f& n3_out) const
{
	// Callable only when a sphere exists, unlike the two methods above, which answer for its
	// absence.
	assert(env_sphere_object);
	env_sphere_object->getNormals(context, hit, time, ray_dir, n1_out, n2_out, n3_out);
}
