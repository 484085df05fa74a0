// World: filling, build (merging, environment sphere, light table, media), and the tracing, media and light
// queries.
#include "WorldTestUtils.h"

#include "geometry/EnvSphereGeometry.h"
#include "graphics/Image.h"
#include "materials/ExitPortalMaterial.h"
#include "materials/TextureUnit.h"
#include "materials/UVTexCoordGenerator.h"
#include "materials/VoidMedium.h"
#include "scene/World.h"
#include "spectral/AdaptiveDistribution2D.h"
#include "utils/MTwister.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace world_test;

namespace
{

const double PI = 3.14159265358979323846;

// Gives a test an empty World plus the context, settings and output that a build takes. GoogleTest
// constructs a new fixture for each TEST_F, so what one test inserts or builds can't reach the
// next. Tests that need further worlds make them locally and pass the same context, settings and
// out to build themselves.
struct WorldFixture : public ::testing::Test
{
	ThreadContext context;
	// Despite its name it keeps the messages it is given: EnvironmentSphereAndMisses reads them
	// back from out.lines after the build.
	NullPrintOutput out;
	RendererSettings settings = testSettings();
	World world;

	void build() { world.build(context, false, "", false, 100, settings, out, 0, 1); }

	std::string buildError()
	{
		try
		{
			build();
		}
		catch(WorldExcep& e)
		{
			return e.what();
		}
		return "<no error>";
	}

	// Makes an emitter scale that fixes a light's total luminous flux, in lumens, whatever its
	// area. LightSampling relies on this to give lights of different sizes known selection
	// probabilities, and a value of 0 is what makes the build refuse an emitter.
	static EmitterScale flux(double value)
	{
		EmitterScale s;
		s.measure = EmitterScale::LUMINOUS_FLUX;
		s.value = value;
		return s;
	}
};

} // namespace

TEST_F(WorldFixture, BackgroundAndPortalErrors)
{
	// The first background is accepted. The second call throws from the setter itself, so this
	// case needs no build.
	world.setBackgroundMaterial(Reference<Material>(new TestMaterial(1)));
	try
	{
		world.setBackgroundMaterial(Reference<Material>(new TestMaterial(2)));
		FAIL() << "no exception";
	}
	catch(WorldExcep& e)
	{
		EXPECT_EQ(e.what(), "Can't set a background material when it has already been set.");
	}

	World w2;
	// The portal material is given the address of the world it is placed in, so w2 must exist
	// first. Inserting it without a background is accepted; the error comes from build, once the
	// scene is complete.
	w2.insertObject(makeObject(makeSquare("portal"), Reference<Material>(new ExitPortalMaterial(&w2))));
	try
	{
		w2.build(context, false, "", false, 100, settings, out, 0, 1);
		FAIL() << "no exception";
	}
	catch(WorldExcep& e)
	{
		EXPECT_EQ(e.what(), "Can not use exit portals without defining a background material. (constant, sun/sky, "
		                    "environment map)");
	}

	// An emitter whose scale is 0 fails the build with the object's message.
	World w3;
	w3.insertObject(makeObject(makeSquare("lit"), Reference<Material>(new TestMaterial(1)), staticFrame(),
	                           Matrix3<float>::identity(), {flux(0)}));
	try
	{
		w3.build(context, false, "", false, 100, settings, out, 0, 1);
		FAIL() << "no exception";
	}
	catch(WorldExcep& e)
	{
		EXPECT_EQ(e.what(), "ObjectExcep: Emitting object has zero total luminous flux.");
	}
}

TEST_F(WorldFixture, EnvironmentSphereAndMisses)
{
	// Scene box (-3, 0, 0) to (1, 0, 4): farthest corner at distance 5, sphere radius 50.
	world.insertObject(
	    makeObject(makeTriangleMesh("tri", {{-3, 0, 0, 1, 0, 0, 1, 0, 4}}), Reference<Material>(new TestMaterial())));
	world.setBackgroundMaterial(Reference<Material>(new TestMaterial(1)));
	build();
	// The radius is ten times the distance from the origin to the farthest corner: (-3, 0, 4) is
	// at sqrt(9 + 16) = 5, which gives 50.
	EXPECT_DOUBLE_EQ(world.env_sphere_radius, 50.0);
	ASSERT_TRUE(world.env_sphere_object);
	EXPECT_EQ(world.objects.back(), world.env_sphere_object);
	// The cone is the angle under which the scene's bounding distance is seen from the sphere:
	// asin(5 / 50) = 0.10016742. Light sent from the sphere outside this cone would miss the
	// scene.
	EXPECT_NEAR(world.env_sphere_object->emission_cone_angle, 0.10016742, 1e-7);
	EXPECT_TRUE(world.env_sphere_catches_misses);
	// The factor is 1 - cos(cone angle) = 1 - sqrt(1 - 0.1 * 0.1) = 0.0050125628, so the sphere's
	// weight in the light sampler counts just the share of its flux that is aimed at the scene.
	const double weight = world.env_sphere_object->totalEmittedLuminousFlux() * 0.0050125628;
	EXPECT_NEAR(world.light_sampler.total_weight, weight, 1e-6 * weight);
	EXPECT_EQ(world.emitting_objects, std::vector<Object*>{world.env_sphere_object});
	EXPECT_DOUBLE_EQ(world.env_sphere_object->light_select_prob, 1.0);
	int flux_lines = 0;
	// rfind with position 0 can match at the start alone, so this is a prefix test. The loop
	// counts the flux lines as well as checking their text, since with no such line the inner
	// checks would pass without having run.
	for(const std::string& l : out.lines)
		if(l.rfind("Light luminous flux (", 0) == 0)
		{
			++flux_lines;
			EXPECT_EQ(l.rfind("Light luminous flux (geometry name=EnvSphereGeometry): ", 0), 0u) << l;
			EXPECT_EQ(l.substr(l.size() - 3), " lm");
		}
	EXPECT_EQ(flux_lines, 1);

	const Vec4f o(1, 2, 3, 1);
	// The ray reaches the triangle's plane y = 0 at (1.8, 0, 5.8), outside the triangle's range of
	// x up to 1 and z up to 4, so it goes on to the sphere.
	const Vec4f d = normalise(Vec4f(0.2f, -0.5f, 0.7f, 0));
	Ray ray;
	World::makeRay(o, d, ray);
	FullHitInfo hit;
	const double t = world.traceRay(ray, 0, context, nullptr, 0xFFFFFFFF, hit);
	ASSERT_GT(t, 0);
	EXPECT_EQ(hit.hit_object, world.env_sphere_object);
	EXPECT_EQ(hit.tex_coords, &world.env_sphere_object->getGeometry());
	const Vec4f p = o + d * (float)t;
	// Vec4f::length includes w, and a point has w = 1, so a point at distance 50 has length
	// sqrt(2500 + 1) and not 50.
	EXPECT_NEAR(p.length() /* w = 1 adds 1 */, std::sqrt(2500.0f + 1.0f), 1e-2f);
	// The hit's coordinates are angles in radians: first the angle around z, then the angle from
	// +z. Here p.y is negative, so the expected first angle is negative too; a result wrapped into
	// 0 to 2 pi would fail.
	EXPECT_NEAR(hit.hit_info.sub_elem_coords.x, std::atan2(p.y, p.x), 1e-4f);
	EXPECT_NEAR(hit.hit_info.sub_elem_coords.y, std::acos(p.z / 50.0f), 1e-4f);
	// The sphere is hit from inside, so its geometric normal has to point inwards, against the
	// ray.
	EXPECT_LT(dot(hit.geometric_normal, d), 0.0f);

	// The object still wins where the ray meets it.
	World::makeRay(Vec4f(0, 5, 1, 1), Vec4f(0, -1, 0, 0), ray);
	// The ray goes down from y = 5 and meets the triangle at (0, 0, 1), where the triangle spans x
	// from -2 to 1. The sphere must not replace this nearer hit.
	EXPECT_NEAR(world.traceRay(ray, 0, context, nullptr, 0xFFFFFFFF, hit), 5.0, 1e-5);
	EXPECT_NE(hit.hit_object, world.env_sphere_object);
	EXPECT_EQ(hit.hitMaterial(), hit.hit_object->getMaterialForHit(hit.hit_info));
}

TEST_F(WorldFixture, PortalsTurnOffMissesAndSphereLight)
{
	// With an exit portal in the scene the sphere is still created, but it neither answers rays
	// that miss nor takes part in light selection. The background is set because a build with
	// portals and no background throws.
	world.insertObject(makeObject(makeSquare("portal"), Reference<Material>(new ExitPortalMaterial(&world))));
	world.setBackgroundMaterial(Reference<Material>(new TestMaterial(1)));
	build();
	EXPECT_FALSE(world.env_sphere_catches_misses);
	// Zero means the sphere is never picked when sampling lights, and it must be missing from
	// emitting_objects as well, or code that walks that list would still count it.
	EXPECT_EQ(world.env_sphere_object->light_select_prob, 0.0);
	for(const Object* ob : world.emitting_objects)
		EXPECT_NE(ob, world.env_sphere_object);
	Ray ray;
	World::makeRay(Vec4f(5, 5, 5, 1), Vec4f(0, 0, 1, 0), ray);
	FullHitInfo hit;
	// A miss is reported in two ways that have to agree: a distance of -1 and a null hit_object.
	EXPECT_EQ(world.traceRay(ray, 0, context, nullptr, 0xFFFFFFFF, hit), -1.0);
	EXPECT_EQ(hit.hit_object, nullptr);
}

TEST_F(WorldFixture, NoBackgroundMissReturnsMinusOne)
{
	world.insertObject(makeObject(makeSquare("sq"), Reference<Material>(new TestMaterial())));
	build();
	// Without a background no sphere is made. The radius then holds -1 as its mark for absence, so
	// it can't be used as a length before env_sphere_object has been checked.
	EXPECT_EQ(world.env_sphere_object, nullptr);
	EXPECT_EQ(world.env_sphere_radius, -1);
	EXPECT_FALSE(world.lightSourceInserted());
	Ray ray;
	World::makeRay(Vec4f(5, 5, 5, 1), Vec4f(0, 0, 1, 0), ray);
	FullHitInfo hit;
	EXPECT_EQ(world.traceRay(ray, 0, context, nullptr, 0xFFFFFFFF, hit), -1.0);
	EXPECT_EQ(hit.hit_object, nullptr);
}

// A placed emitter (kept as its own object) beside the merged identity mesh: the tree answers each in world
// space, the placed one through its transform.
TEST_F(WorldFixture, PlacedAndMergedObjectsTraceInWorldSpace)
{
	// The wall is neither emitting, moving nor shared, so it is the kind of object that the build
	// bakes into the identity mesh. The light emits and therefore keeps its own transform.
	world.insertObject(
	    makeObject(makeSquare("wall", 4), Reference<Material>(new TestMaterial()), staticFrame(-2, -2, 5)));
	world.insertObject(makeObject(makeSquare("light"), Reference<Material>(new TestMaterial(1)), staticFrame(2, 0, 3)));
	build();
	struct Case
	{
		float x, y;
		double t; // along +z from z = -1
		const char* what;
	};
	// Distances count from z = -1: the wall at z = 5 gives 6 and the light at z = 3 gives 4. The
	// light's untransformed mesh lies at z = 0, so skipping its transform would make the first ray
	// return 1. The last ray is past the wall's edge at x = 2 and above the light's edge at y = 1.
	const Case cases[] = {{0.5f, 0.5f, 6, "wall (the light's mesh lies here in its own space)"},
	                      {2.5f, 0.5f, 4, "light"},
	                      {2.5f, 1.5f, -1, "beside both"}};
	SpectralVector wl, tr;
	wl.set(500);
	for(const Case& c : cases)
	{
		Ray ray;
		World::makeRay(Vec4f(c.x, c.y, -1, 1), Vec4f(0, 0, 1, 0), ray);
		FullHitInfo hit;
		const double t = world.traceRay(ray, 0, context, nullptr, 0xFFFFFFFF, hit);
		if(c.t < 0)
		{
			EXPECT_EQ(t, -1.0) << c.what;
			continue;
		}
		EXPECT_NEAR(t, c.t, 1e-5) << c.what;
		// The distance 4 belongs to the light alone, so it serves here to tell which object should
		// have been hit.
		EXPECT_EQ(hit.hit_object->isEmitter(), c.t == 4) << c.what;
		// Probes the same ray just short of the surface and just past it: the edge must be clear
		// at 0.01 before the hit and blocked at 0.01 beyond it.
		for(const float extra : {-0.01f, 0.01f})
		{
			world.getTransmittanceAlongEdge(ray, (float)c.t + extra, context, 0, nullptr, 0xFFFFFFFF, wl, true, tr);
			EXPECT_EQ(tr[0], extra < 0 ? 1.0f : 0.0f) << c.what << " " << extra;
		}
	}
}

TEST_F(WorldFixture, MergingKeepsOrder)
{
	const Reference<Material> m(new TestMaterial());
	auto shared = makeSquare("shared");
	Object* sphere = nullptr;
	Object* inst_a = nullptr;
	Object* moving = nullptr;
	Object* lamp = nullptr;
	// Reads the raw pointer before the move, as the unique_ptr is null afterwards. The world owns
	// the object from then on; the pointer serves to recognise it after the build.
	auto keep = [&](std::unique_ptr<Object> ob)
	{
		Object* p = ob.get();
		world.insertObject(std::move(ob));
		return p;
	};
	world.insertObject(makeObject(makeSquare("a"), m, staticFrame(0, 0, 1)));
	sphere = keep(makeObject(makeGeometry<RaySphere>(1.0), m, staticFrame(5, 0, 0)));
	// One mesh used by two objects is kept as instances: both objects stay in the list, and
	// neither is baked into the merged mesh.
	inst_a = keep(makeObject(shared, m, staticFrame(0, 0, 2)));
	world.insertObject(makeObject(makeSquare("b"), m, staticFrame(0, 0, 3), scaleMatrix(2)));
	keep(makeObject(shared, m, staticFrame(0, 0, 4)));
	// A second key frame at time 1, shifted by 1 in x, makes the object dynamic, and a moving mesh
	// can't be baked into fixed world positions.
	qz::Vector<TransformKeyFrame, 16> two = staticFrame();
	two.push_back(TransformKeyFrame(1.0, Vec4f(1, 0, 0, 1), Quat<float>::identity()));
	moving = keep(makeObject(makeSquare("moving"), m, two));
	lamp = keep(makeObject(makeSquare("lamp"), Reference<Material>(new TestMaterial(1)), staticFrame(0, 0, 9)));
	build();

	// Seven objects went in. "a" and "b" are replaced by one merged mesh, which leaves 7 - 2 + 1 =
	// 6. The survivors keep their relative order and the merged object is appended last, so object
	// indices have to be assigned after merging.
	ASSERT_EQ(world.objects.size(), 6u);
	EXPECT_EQ(world.objects[0], sphere);
	EXPECT_EQ(world.objects[1], inst_a);
	EXPECT_EQ(world.objects[3], moving);
	EXPECT_EQ(world.objects[4], lamp);
	const Object* merged = world.objects[5];
	EXPECT_EQ(merged->getGeometry().getName(), "identity_mesh");
	EXPECT_TRUE(merged->isIdentity());
	// -1 marks an object that is no light, unlike the 0 of an environment sphere that is a light
	// but must not be selected.
	EXPECT_EQ(merged->light_select_prob, -1.0);
	// Two bindings although both squares use the same material: each source mesh brings its own,
	// so material indices are shifted by source and not matched up.
	EXPECT_EQ(merged->getMaterialBindings().size(), 2u);
	for(size_t i = 0; i < world.objects.size(); ++i)
		EXPECT_EQ(world.objects[i]->getObjectIndex(), (int)i);
	// Six placed squares of two triangles make 12; the sphere adds none. The shared mesh counts
	// once among the unique ones, hence 10.
	EXPECT_EQ(world.totalNumTriangles(), 12u);
	EXPECT_EQ(world.numUniqueTriangles(), 10u);
	EXPECT_EQ(world.numDynamicObjects(), 1u);

	// The merged squares, in world space: "a" at z = 1 and "b" (scaled by 2) at z = 3.
	Ray ray;
	// At (1.5, 1.5) the ray passes beside the unit squares and meets "b", which its scale
	// stretches to a side of 2. From z = 10 down to z = 3 is 7.
	World::makeRay(Vec4f(1.5f, 1.5f, 10, 1), Vec4f(0, 0, -1, 0), ray);
	FullHitInfo hit;
	EXPECT_NEAR(world.traceRay(ray, 0, context, lamp, 0xFFFFFFFF, hit), 7.0, 1e-5);
	EXPECT_EQ(hit.hit_object, merged);
	World::makeRay(Vec4f(0.5f, 0.5f, 1.5f, 1), Vec4f(0, 0, -1, 0), ray);
	EXPECT_NEAR(world.traceRay(ray, 0, context, nullptr, 0xFFFFFFFF, hit), 0.5, 1e-5);
	EXPECT_EQ(hit.hit_object, merged);
}

// The merged mesh holds what adding every source mesh in world space would give, whether the first mesh's
// arrays are taken over (it has the merged number of UV sets) or copied (it has fewer); a triangle too small
// in world space is dropped; the merged sources are left empty.
TEST_F(WorldFixture, MergedMeshIsTheSourcesInWorldSpace)
{
	// Describes one input mesh as plain data, so that the same table both fills the world and
	// yields the expected merged arrays. The two uses must stay in step.
	struct SourceMesh
	{
		bool smooth;
		unsigned int num_uv_sets;
		std::vector<Vec3<float>> pos;
		std::vector<std::vector<unsigned int>> tris; // three vertex then three UV indices
		Vec3<float> translation;
		float scale;
	};
	const float tiny = 2e-10f; // area 2e-20 as given, 2e-22 at scale 0.1
	for(const unsigned int first_sets : {2u, 1u})
	{
		SCOPED_TRACE(first_sets);
		const std::vector<SourceMesh> sources = {
		    {true,
		     first_sets,
		     {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {tiny, 0, 0}, {0, tiny, 0}},
		     {{0, 1, 2, 0, 1, 2}, {4, 5, 6, 0, 0, 0}, {0, 2, 3, 0, 2, 3}},
		     {1, 2, 3},
		     0.1f},
		    {false, 2, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 2, 1, 0}}, {0, 0, 5}, 1.0f}};

		World w;
		std::vector<AlignedRef<Geometry, 16>> refs;
		for(const SourceMesh& src : sources)
		{
			// The mesh is built in place in memory aligned to 16 bytes, matching the alignment
			// that AlignedRef is declared with.
			void* mem = SSE::alignedMalloc(sizeof(RayMesh), 16);
			RayMesh* mesh = new(mem) RayMesh("src", src.smooth, 0, 0.0, false, 0.0, false, false, false, false, 0.0);
			// The test holds its own references so that it can still look into the source meshes
			// after the build has merged them.
			refs.push_back(AlignedRef<Geometry, 16>(mesh));
			mesh->addMaterialUsed("m");
			mesh->setMaxNumTexcoordSets(src.num_uv_sets);
			for(size_t v = 0; v < src.pos.size(); ++v)
			{
				mesh->addVertex(src.pos[v], Vec3<float>(0, 0, 1));
				std::vector<Vec2<float>> uv;
				for(unsigned int s = 0; s < src.num_uv_sets; ++s)
					uv.push_back(Vec2<float>((float)v, (float)(10 * s + 1)));
				mesh->addUVs(uv);
			}
			for(const std::vector<unsigned int>& t : src.tris)
				mesh->addTriangle(&t[0], &t[3], 0);
			w.insertObject(makeObject(refs.back(), Reference<Material>(new TestMaterial()),
			                          staticFrame(src.translation.x, src.translation.y, src.translation.z),
			                          scaleMatrix(src.scale)));
		}
		// The tiny triangle is still present before the build, so its loss below is due to merging
		// and not to addTriangle.
		ASSERT_EQ(static_cast<const RayMesh&>(*refs[0]).triangles.size(), 3u);
		w.build(context, false, "", false, 100, settings, out, 0, 1);

		ASSERT_EQ(w.objects.size(), 1u);
		const RayMesh* merged = dynamic_cast<const RayMesh*>(&w.objects[0]->getGeometry());
		ASSERT_TRUE(merged != nullptr);
		ASSERT_EQ(merged->num_uv_sets, 2u);
		unsigned int vert_offset = 0, uv_offset = 0, mat_offset = 0;
		std::vector<RayMeshTriangle> want_tris;
		std::vector<Vec3<float>> want_pos;
		std::vector<Vec2<float>> want_uvs;
		for(const SourceMesh& src : sources)
		{
			// Scale comes before translation: the first mesh's vertex (1, 1, 0) becomes (1.1, 2.1,
			// 3). Vertices of the dropped triangle stay in the array, so the second mesh's
			// vertices start at 7.
			for(const Vec3<float>& p : src.pos)
				want_pos.push_back(Vec3<float>(p.x * src.scale + src.translation.x, p.y * src.scale + src.translation.y,
				                               p.z * src.scale + src.translation.z));
			// UV tuples are widened to the largest set count among the sources, and a missing set
			// is filled with (0, 0). With one set in the first mesh, its vertex 1 yields (1, 1)
			// and then (0, 0).
			for(size_t v = 0; v < src.pos.size(); ++v)
				for(unsigned int s = 0; s < 2; ++s)
					want_uvs.push_back(s < src.num_uv_sets ? Vec2<float>((float)v, (float)(10 * s + 1))
					                                       : Vec2<float>(0, 0));
			for(const std::vector<unsigned int>& t : src.tris)
			{
				if(t[0] == 4 && src.scale < 1)
					continue; // the tiny triangle
				RayMeshTriangle r;
				for(int c = 0; c < 3; ++c)
				{
					r.vertex_indices[c] = t[c] + vert_offset;
					r.uv_indices[c] = t[3 + c] + uv_offset;
				}
				// The material index sits above the lowest bit, which holds the smooth flag. The
				// first mesh gives 0 * 2 + 1 = 1 and the second 1 * 2 + 0 = 2.
				r.tri_mat_index_and_flag = mat_offset * 2 + (src.smooth ? 1 : 0);
				want_tris.push_back(r);
			}
			vert_offset += (unsigned int)src.pos.size();
			// There is one UV tuple per vertex here, so both offsets grow alike. The offset counts
			// tuples, not single UV pairs.
			uv_offset += (unsigned int)src.pos.size();
			mat_offset += 1;
		}
		ASSERT_EQ(merged->vertices.size(), want_pos.size());
		for(size_t v = 0; v < want_pos.size(); ++v)
		{
			EXPECT_NEAR(merged->vertices[v].pos.x, want_pos[v].x, 1e-6f) << v;
			EXPECT_NEAR(merged->vertices[v].pos.y, want_pos[v].y, 1e-6f) << v;
			EXPECT_NEAR(merged->vertices[v].pos.z, want_pos[v].z, 1e-6f) << v;
			// Normals must come out at unit length: the first mesh is scaled by 0.1, and applying
			// that scale to a normal without normalising would show here.
			EXPECT_NEAR(merged->vertices[v].normal.z, 1.0f, 1e-6f) << v;
		}
		ASSERT_EQ(merged->num_uv_tuples, (unsigned int)want_pos.size());
		ASSERT_EQ(merged->uvs.size(), want_uvs.size());
		for(size_t i = 0; i < want_uvs.size(); ++i)
		{
			EXPECT_EQ(merged->uvs[i].x, want_uvs[i].x) << i;
			EXPECT_EQ(merged->uvs[i].y, want_uvs[i].y) << i;
		}
		ASSERT_EQ(merged->triangles.size(), want_tris.size());
		for(size_t t = 0; t < want_tris.size(); ++t)
		{
			for(int c = 0; c < 3; ++c)
			{
				EXPECT_EQ(merged->triangles[t].vertex_indices[c], want_tris[t].vertex_indices[c]) << t;
				EXPECT_EQ(merged->triangles[t].uv_indices[c], want_tris[t].uv_indices[c]) << t;
			}
			EXPECT_EQ(merged->triangles[t].tri_mat_index_and_flag, want_tris[t].tri_mat_index_and_flag) << t;
		}
		for(const AlignedRef<Geometry, 16>& ref : refs)
		{
			const RayMesh& src = static_cast<const RayMesh&>(*ref);
			EXPECT_TRUE(src.vertices.empty());
			EXPECT_EQ(src.triangles.size(), 0u);
			EXPECT_TRUE(src.uvs.empty());
			EXPECT_EQ(src.num_uv_tuples, 0u);
		}
	}
}

TEST_F(WorldFixture, SceneFigures)
{
	Reference<TestMaterial> a(new TestMaterial(0, 4));
	Reference<TestMaterial> b(new TestMaterial(0, 4));
	// Layers are numbered from 0, so the highest index, 2, means three layers, even though nothing
	// uses layer 1.
	b->layer = 2;
	world.insertObject(makeObject(makeSquare("a"), a));
	EXPECT_EQ(world.getNumLayers(), 1u);
	world.insertObject(makeObject(makeSquare("b"), b, staticFrame(0, 0, 1)));
	EXPECT_EQ(world.getNumLayers(), 3u);
	// Both materials ask for 4 samples yet 16 is reported, while the 40 asked for below comes back
	// unchanged.
	EXPECT_EQ(world.getMaxNumScatterSamplesRequired(), 16u);
	world.insertObject(makeObject(makeSquare("c"), Reference<Material>(new TestMaterial(0, 40)), staticFrame(0, 0, 2)));
	EXPECT_EQ(world.getMaxNumScatterSamplesRequired(), 40u);
}

// Nested closed boxes with interior media of precedence 3 (outer) and 5 (inner).
TEST_F(WorldFixture, NestedMediaAndPrecedence)
{
	// The world takes ownership just below; the raw pointers are kept for the materials and for
	// comparing results.
	TestMedium* outer = new TestMedium("outer", 3);
	TestMedium* inner = new TestMedium("inner", 5);
	world.insertMedium(std::unique_ptr<Medium>(outer));
	world.insertMedium(std::unique_ptr<Medium>(inner));
	Reference<TestMaterial> outer_mat(new TestMaterial());
	outer_mat->interior = outer;
	Reference<TestMaterial> inner_mat(new TestMaterial());
	inner_mat->interior = inner;
	// The inner box is instanced twice so that it stays an object of its own (and is moved by its path).
	auto inner_box = makeBoxMesh("inner", Vec3<float>(0, 0, 0), 1);
	world.insertObject(makeObject(makeBoxMesh("outer", Vec3<float>(0, 0, 0), 4), outer_mat));
	world.insertObject(makeObject(inner_box, inner_mat, staticFrame(0.5f, 0, 0)));
	world.insertObject(makeObject(inner_box, inner_mat, staticFrame(20, 0, 0)));
	// A lamp inside the inner box.
	world.insertObject(
	    makeObject(makeSquare("lamp", 0.2f, 0), Reference<Material>(new TestMaterial(1)), staticFrame(0.4f, -0.1f, 0)));
	build();

	struct Case
	{
		Vec4f point;
		std::vector<const Medium*> media;
	};
	// The list is compared in order, from the default medium inwards. The point at x = 20 is in
	// the second instance, outside the outer box, so the outer medium must not appear there.
	const Case cases[] = {
	    {Vec4f(0.5f, 0.1f, 0.2f, 1), {world.default_medium, outer, inner}},
	    {Vec4f(-2.5f, 0.1f, 0.2f, 1), {world.default_medium, outer}},
	    {Vec4f(9, 0, 0, 1), {world.default_medium}},
	    {Vec4f(20, 0.3f, 0.1f, 1), {world.default_medium, inner}},
	};
	for(const Case& c : cases)
		EXPECT_EQ(world.getContainingMedia(c.point, context, 0), c.media) << c.point.toString();

	const Object* lamp = world.emitting_objects.at(0);
	// The lamp lies in both boxes, and the inner medium wins with precedence 5 over 3. The
	// containing list holds the default medium too, hence 3.
	EXPECT_EQ(lamp->highestPrecedenceContainingMedium(), inner);
	EXPECT_EQ(lamp->getContainingMedia().size(), 3u);
}

TEST_F(WorldFixture, TransmittanceSimpleAndNull)
{
	Reference<TestMaterial> holey(new TestMaterial());
	holey->null_everywhere = true;
	world.insertObject(
	    makeObject(makeSquare("wall", 4), Reference<Material>(new TestMaterial()), staticFrame(-2, -2, 5)));
	world.insertObject(makeObject(makeSquare("net", 4), holey, staticFrame(-2, -2, 2)));
	build();
	SpectralVector wl, tr;
	wl.set(500);
	Ray ray;
	World::makeRay(Vec4f(0, 0, 0, 1), Vec4f(0, 0, 1, 0), ray);
	for(bool simple : {true, false})
	{
		// At distance 4 the edge has crossed the net at z = 2, which must let it through, but not
		// the wall at z = 5. Distance 6 crosses both.
		world.getTransmittanceAlongEdge(ray, 4, context, 0, nullptr, 0xFFFFFFFF, wl, simple, tr);
		EXPECT_EQ(tr[0], 1.0f) << "simple " << simple;
		world.getTransmittanceAlongEdge(ray, 6, context, 0, nullptr, 0xFFFFFFFF, wl, simple, tr);
		EXPECT_EQ(tr[0], 0.0f) << "simple " << simple;
	}
	// Exactly at the maximum distance still counts as blocked.
	world.getTransmittanceAlongEdge(ray, 5, context, 0, nullptr, 0xFFFFFFFF, wl, false, tr);
	EXPECT_EQ(tr[0], 0.0f);
}

// Two square lights of 100 and 300 lm: selection probabilities, light-point sampling against
// luminaireSurfacePDF (chi-square), and the solid-angle density of a ray towards a light.
TEST_F(WorldFixture, LightSampling)
{
	const Reference<Material> lit(new TestMaterial(1));
	world.insertObject(
	    makeObject(makeSquare("l1", 1), lit, staticFrame(0, 0, 0), Matrix3<float>::identity(), {flux(100)}));
	world.insertObject(
	    makeObject(makeSquare("l2", 2), lit, staticFrame(5, 0, 0), Matrix3<float>::identity(), {flux(300)}));
	world.insertObject(makeObject(makeSquare("dark"), Reference<Material>(new TestMaterial()), staticFrame(0, 0, 7)));
	build();
	ASSERT_TRUE(world.lightSourceInserted());
	ASSERT_EQ(world.emitting_objects.size(), 2u);
	const Object* l1 = world.emitting_objects[0];
	const Object* l2 = world.emitting_objects[1];
	// Selection follows flux and not area: 100 / 400 and 300 / 400, whereas areas of 1 and 4 would
	// give 0.2 and 0.8.
	EXPECT_NEAR(l1->light_select_prob, 0.25, 1e-9);
	EXPECT_NEAR(l2->light_select_prob, 0.75, 1e-9);

	Vec4f pos, normal;
	const Object* light;
	HitInfo hit;
	// A sample of exactly 1 is the upper edge of the range and must still land on the last light,
	// not past the end.
	world.sampleLuminaireSurfaces(context, Vec2<float>(1.0f, 0.5f), 0, pos, normal, light, hit);
	EXPECT_EQ(light, l2);

	// Bins: (light, triangle, half of the triangle).
	const int n = 100000;
	std::vector<double> observed(8, 0), expected(8, 0);
	MTwister rng(5);
	for(int i = 0; i < n; ++i)
	{
		world.sampleLuminaireSurfaces(context, Vec2<float>(rng.unitRandom(), rng.unitRandom()), 0, pos, normal, light,
		                              hit);
		ASSERT_TRUE(light == l1 || light == l2);
		const int li = light == l1 ? 0 : 1;
		// For a given y the triangle allows x from 0 to 1 - y, so cutting at the middle of that
		// range gives two halves of equal area.
		const bool half = hit.sub_elem_coords.x < 0.5f * (1 - hit.sub_elem_coords.y);
		observed[li * 4 + hit.sub_elem_index * 2 + (half ? 0 : 1)] += 1;
		ASSERT_NEAR(normal.z, 1.0f, 1e-5f);
	}
	for(int li = 0; li < 2; ++li)
	{
		const Object* l = li == 0 ? l1 : l2;
		for(unsigned int t = 0; t < 2; ++t)
		{
			const double pdf = world.luminaireSurfacePDF(*l, HitInfo(t, Vec2<float>(0.1f, 0.1f)), Vec4f(0, 0, 0, 1), 0);
			// Density per area times the triangle's area is the chance of hitting it. For l2 this
			// is 0.75 / 4 * 2 = 0.375, or 18750 samples per half; for l1 it is 0.125, or 6250.
			const double p = pdf * l->getSubElementAreas()[t];
			expected[li * 4 + t * 2] = expected[li * 4 + t * 2 + 1] = n * p / 2;
		}
	}
	double chi = 0, total_expected = 0;
	for(size_t i = 0; i < observed.size(); ++i)
	{
		chi += (observed[i] - expected[i]) * (observed[i] - expected[i]) / expected[i];
		total_expected += expected[i];
	}
	// The expected counts come from the density alone, so their sum equals n only if the density
	// integrates to 1 over both lights.
	EXPECT_NEAR(total_expected, n, 1e-6 * n);
	EXPECT_LT(chi, 26.0); // chi-square, 7 degrees of freedom, p about 0.0005

	// A ray from above down onto l2 at 45 degrees: distance^2 * p / cos.
	const Vec4f origin(3, 0.5f, 3, 1);
	const Vec4f dir = normalise(Vec4f(1, 0, -1, 0));
	bool reached = false;
	const double pdf = world.areaLightSolidAnglePDF(origin, dir, Vec4f(0, 0, 1, 0), 0, context, l2, reached);
	EXPECT_TRUE(reached);
	const double s = 3 * std::sqrt(2.0);
	// The ray meets l2 at (6, 0.5, 0), a distance of 3 * sqrt(2) away. That gives 18 * 0.75 / 4 /
	// cos(45 degrees), about 4.773.
	EXPECT_NEAR(pdf, s * s * 0.75 * (1.0 / 4.0) / std::cos(PI / 4), 1e-4);
	// The same ray passes l1 by. reached is still true from the call before, so the function has
	// to write false itself.
	world.areaLightSolidAnglePDF(origin, dir, Vec4f(0, 0, 1, 0), 0, context, l1, reached);
	EXPECT_FALSE(reached);
}

// A textured background gets a direction table that follows its radiance; an untextured one gets none.
TEST_F(WorldFixture, EnvironmentMapTable)
{
	std::vector<TextureUnit*> units = {
	    new TextureUnit(Reference<Map2D>(new Image(64, 32)), 0, 1, 0, "default", 1.0f,
	                    std::make_unique<UVTexCoordGenerator>(Matrix2<float>(1, 0, 0, 1), Vec2<float>(0, 0)), out)};
	Reference<TestMaterial> bg(new TestMaterial(1, 0, units));
	bg->bright_cap = true;
	world.insertObject(makeObject(makeSquare("sq"), Reference<Material>(new TestMaterial())));
	world.setBackgroundMaterial(bg);
	build();
	const EnvSphereGeometry& env = dynamic_cast<const EnvSphereGeometry&>(world.env_sphere_object->getGeometry());
	ASSERT_NE(env.getDistribution(), nullptr);
	// The table is over (phi, theta) cells: the 11 rows of the cap (theta < pi / 3) are 100 times brighter.
	MTwister rng(9);
	int in_cap = 0;
	const int n = 20000;
	for(int i = 0; i < n; ++i)
	{
		Vec2<float> p;
		ASSERT_TRUE(env.getDistribution()->sample(Vec2<float>(rng.unitRandom(), rng.unitRandom()), p));
		// One row of dilation below the cap, and the last row, which the dilation's row wrap makes bright.
		if(p.y < 1.0f / 3.0f + 1.0f / 32.0f || p.y >= 31.0f / 32.0f)
			++in_cap;
	}
	// The counted rows cover about 40 percent of the table's height, so a table that ignored
	// radiance would fall far short of 90 percent.
	EXPECT_GT(in_cap, n * 90 / 100);

	// A second world is needed because a background can't be replaced once it has been set.
	World plain;
	plain.insertObject(makeObject(makeSquare("sq"), Reference<Material>(new TestMaterial())));
	plain.setBackgroundMaterial(Reference<Material>(new TestMaterial(1)));
	plain.build(context, false, "", false, 100, settings, out, 0, 1);
	EXPECT_EQ(dynamic_cast<const EnvSphereGeometry&>(plain.env_sphere_object->getGeometry()).getDistribution(),
	          nullptr);
}

// Architectural glass: a pane (entered, then left) transmits the glass's factor over its thickness; two
// entering faces in a row, or a leaving face first, block.
TEST_F(WorldFixture, TransmittanceThroughArchGlass)
{
	Reference<TestMaterial> glass(new TestMaterial());
	glass->arch_glass = true;
	// A pane 0.5 thick: bottom face at z = 2 facing down (entered going up), top face at z = 2.5 facing up.
	world.insertObject(makeObject(makeTriangleMesh("pane", {{-2, -2, 2, 2, 2, 2, 2, -2, 2},
	                                                        {-2, -2, 2, -2, 2, 2, 2, 2, 2},
	                                                        {-2, -2, 2.5f, 2, -2, 2.5f, 2, 2, 2.5f},
	                                                        {-2, -2, 2.5f, 2, 2, 2.5f, -2, 2, 2.5f}}),
	                              glass));
	// A second, lone upward-facing sheet at z = 6: left without being entered.
	world.insertObject(makeObject(makeSquare("sheet", 4, 0), glass, staticFrame(-2, -2, 6)));
	build();
	SpectralVector wl, tr;
	wl.set(500);
	Ray up;
	World::makeRay(Vec4f(0.1f, 0.2f, 0, 1), Vec4f(0, 0, 1, 0), up);
	// The edge ends at z = 4, after the pane and before the sheet. The test glass transmits
	// exp(-thickness), so 0.5 gives exp(-0.5), about 0.607.
	world.getTransmittanceAlongEdge(up, 4, context, 0, nullptr, 0xFFFFFFFF, wl, false, tr);
	EXPECT_NEAR(tr[0], std::exp(-0.5f), 1e-4f);
	world.getTransmittanceAlongEdge(up, 8, context, 0, nullptr, 0xFFFFFFFF, wl, false, tr);
	EXPECT_EQ(tr[0], 0.0f);
	// Downwards from between the pane's faces: the bottom face is left first.
	Ray down;
	World::makeRay(Vec4f(0.1f, 0.2f, 2.25f, 1), Vec4f(0, 0, -1, 0), down);
	world.getTransmittanceAlongEdge(down, 4, context, 0, nullptr, 0xFFFFFFFF, wl, false, tr);
	EXPECT_EQ(tr[0], 0.0f);
	// Downwards from above the sheet: the sheet and then the pane's top face are both entered.
	World::makeRay(Vec4f(0.1f, 0.2f, 7, 1), Vec4f(0, 0, -1, 0), down);
	// The edge runs from z = 7 to z = 1, so it enters at the sheet and enters again at z = 2.5
	// without having left in between.
	world.getTransmittanceAlongEdge(down, 6, context, 0, nullptr, 0xFFFFFFFF, wl, false, tr);
	EXPECT_EQ(tr[0], 0.0f);
}
