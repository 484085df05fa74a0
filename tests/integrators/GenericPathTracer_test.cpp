#include "TestScenes.h"

#include "integrators/GenericPathTracer.h"
#include "integrators/GenericPathTracerHitCallBack.h"
#include "scene/Object.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using testscenes::Scene;

struct RecordedHit
{
	const Object* object;
	unsigned int sub_elem;
	Vec4f pos;
	PolarisationVec weight;
};

class RecordingCallBack final : public GenericPathTracerHitCallBack
{
public:
	void hit(const FullHitInfo& h, const Vec4f&, ThreadContext&, const SpectralVector&,
	         const PolarisationVec& weight) override
	{
		hits.push_back(RecordedHit{h.hit_object, h.hit_info.sub_elem_index, h.hitpos, weight});
	}
	std::vector<RecordedHit> hits;
};

// A sample vector of fixed values (the rest drawn from the generator).
void fillServer(SampleServer& server, const std::vector<float>& values)
{
	server.clear();
	server.setCount((unsigned int)values.size());
	for(size_t i = 0; i < values.size(); ++i)
		server.getEntries()[i] = SampleServer::Entry{values[i], 0};
}

TEST(GenericPathTracer, AlphaFlagReportsExactlyTheFirstHit)
{
	Scene s;
	testscenes::cornellBox(s);
	MTwister rng(1);
	RecordingCallBack all, first;
	RendererSettings alpha_settings = s.settings;
	alpha_settings.render_foreground_alpha = true;
	const Rect2<double> rect(Vec2<double>(0, 0), Vec2<double>(1, 1));
	GenericPathTracer full(s.context, *s.world, rng, PathSampler::ILLUMINATION_ALL, rect, s.settings, 0, 1, &all);
	GenericPathTracer alpha(s.context, *s.world, rng, PathSampler::ILLUMINATION_ALL, rect, alpha_settings, 0, 1,
	                        &first);

	SobolSequence sobol(0xFFFFFFFFu, 32, rng);
	SampleServer server;
	unsigned int longer_walks = 0;
	for(int i = 0; i < 300; ++i)
	{
		sobol.initSamples(server, false, 0);
		SampleServer copy(server);
		all.hits.clear();
		first.hits.clear();
		ASSERT_TRUE(full.buildPathForSamples(server));
		ASSERT_TRUE(alpha.buildPathForSamples(copy));
		// The room is closed: every camera walk meets a surface.
		ASSERT_EQ(first.hits.size(), 1u) << "walk " << i;
		ASSERT_FALSE(all.hits.empty());
		EXPECT_EQ(first.hits[0].object, all.hits[0].object);
		EXPECT_EQ(first.hits[0].sub_elem, all.hits[0].sub_elem);
		EXPECT_FLOAT_EQ(first.hits[0].pos.x, all.hits[0].pos.x);
		EXPECT_FLOAT_EQ(first.hits[0].pos.y, all.hits[0].pos.y);
		EXPECT_FLOAT_EQ(first.hits[0].pos.z, all.hits[0].pos.z);
		longer_walks += all.hits.size() > 1;
	}
	EXPECT_GT(longer_walks, 100u);
}

// Builds the world with a camera at pos (looking along +y) of the given lens and focus, seen through a
// circular aperture with the obstacle map (empty: none).
void buildWithCamera(Scene& s, const Vec3<float>& pos, double lens_radius, double focus,
                     const Array2d<float>& obstacles)
{
	AlignedRef<Camera, 16> cam(testscenes::newAligned<Camera>(
	    testscenes::frameAt(pos), Vec3<double>(0, 0, 1), Vec3<double>(0, 1, 0), lens_radius, focus, 0.036, 0.024, 0.05,
	    0.0, 0.0, false, false, 0.0, 0.0, 0.0, 0, 1.0, std::make_unique<CircularAperture>(obstacles), std::string(),
	    0.0, 0.0, false));
	s.world->setCamera(cam);
	s.lens = Reference<Material>(new LensMaterial(s.world->default_medium));
	s.world->insertCameraObject(std::make_unique<Object>(
	    AlignedRef<Geometry, 16>(cam.getPointer()), testscenes::frameAt(pos), Matrix3<float>::identity(),
	    std::vector<Reference<Material>>{s.lens}, std::vector<EmitterScale>(1), std::vector<const IESDatum*>{nullptr}));
	testscenes::SilentOutput out;
	s.world->build(s.context, false, "", false, 100, s.settings, out, 0.0, 1.0);
}

// The room seen through an aperture whose left half is blocked.
void halfBlockedRoom(Scene& s)
{
	testscenes::addCornellWalls(s);
	s.addCeilingLight(0.25f, Vec3<float>(0, 0.2f, 0.99f), 15.0f);
	Array2d<float> obstacles(2, 1);
	obstacles.elem(0, 0) = 0.0f;
	obstacles.elem(1, 0) = 1.0f;
	buildWithCamera(s, testscenes::roomCamera(), 0.01, 1.0, obstacles);
}

TEST(GenericPathTracer, InvisibleLensPointReportsNothing)
{
	Scene s;
	halfBlockedRoom(s);
	MTwister rng(2);
	RecordingCallBack cb;
	GenericPathTracer tracer(s.context, *s.world, rng, PathSampler::ILLUMINATION_ALL,
	                         Rect2<double>(Vec2<double>(0, 0), Vec2<double>(1, 1)), s.settings, 0, 1, &cb);
	SampleServer server;
	// time, wavelengths, film position, then the aperture sample (radius^2, angle / 2 pi): angle pi lies in the
	// blocked half, angle 0 in the open one.
	fillServer(server, {0.5f, 0.5f, 0.3f, 0.6f, 0.5f, 0.5f, 0.5f, 0.5f});
	EXPECT_FALSE(tracer.buildPathForSamples(server));
	EXPECT_TRUE(cb.hits.empty());

	fillServer(server, {0.5f, 0.5f, 0.3f, 0.6f, 0.5f, 0.5f, 0.5f, 0.0f});
	EXPECT_TRUE(tracer.buildPathForSamples(server));
	EXPECT_FALSE(cb.hits.empty());
}

TEST(GenericPathTracer, LightWalkStartsWithUnitWeight)
{
	Scene s;
	testscenes::cornellBox(s);
	MTwister rng(3);
	RecordingCallBack cb;
	GenericPathTracer tracer(s.context, *s.world, rng, PathSampler::ILLUMINATION_ALL,
	                         Rect2<double>(Vec2<double>(0, 0), Vec2<double>(1, 1)), s.settings, 0, 1, &cb);
	SobolSequence sobol(0xFFFFFFFFu, 30, rng);
	SampleServer server;
	for(int i = 0; i < 100; ++i)
	{
		sobol.initSamples(server, false, 0);
		cb.hits.clear();
		ASSERT_TRUE(tracer.buildLightPathForSamples(server));
		// The light sits under the ceiling of a closed room: the first ray always meets a wall or an object.
		ASSERT_FALSE(cb.hits.empty());
		for(int k = 0; k < 8; ++k)
			ASSERT_EQ(cb.hits[0].weight[k], 1.0f);
	}
}

// A closed room filled with fog, inside the fog's bounding sphere: a ray leaving a scatter point in the fog may
// head for the wall the previous segment was heading for, and must meet it rather than pass through it to the
// sphere outside.
TEST(GenericPathTracer, RayFromMediumScatterMeetsTheWallAhead)
{
	Scene s;
	s.addClosedBox(1.0f, testscenes::diffuse(0.9f, 0.0f));
	s.addCeilingLight(0.3f, Vec3<float>(0, 0.2f, 0.99f), 12.0f);
	s.fillWithMedium(3.0f, 0.0f, 4.0f);
	s.build(testscenes::roomCamera());
	MTwister rng(4);
	RecordingCallBack cb;
	GenericPathTracer tracer(s.context, *s.world, rng, PathSampler::ILLUMINATION_ALL,
	                         Rect2<double>(Vec2<double>(0, 0), Vec2<double>(1, 1)), s.settings, 0, 1, &cb);
	SobolSequence sobol(0xFFFFFFFFu, 30, rng);
	SampleServer server;
	unsigned int num_hits = 0;
	for(int i = 0; i < 400; ++i)
	{
		sobol.initSamples(server, false, 0);
		cb.hits.clear();
		tracer.buildPathForSamples(server);
		for(const RecordedHit& h : cb.hits)
		{
			++num_hits;
			ASSERT_LE(std::max({std::fabs(h.pos.x), std::fabs(h.pos.y), std::fabs(h.pos.z)}), 1.0001f)
			    << "walk " << i << " left the room at " << h.pos.toString();
		}
	}
	EXPECT_GT(num_hits, 2000u);
}

// A large flat quad that the walk passes through (its interior medium ranks below the clear medium the camera
// sits in), seen at grazing angles: the continuing ray, started from the rounded hit point, often meets the same
// triangle again a little further on. That re-hit must end the walk unreported.
TEST(GenericPathTracer, FlatTriangleReHitEndsTheWalk)
{
	Scene s;
	s.fillWithMedium(60.0f, 0.0f, 0.0f);
	auto low = std::make_unique<BasicMedium>("low", 1, 1.0f, 0.0f, testscenes::constantVolume(0.0f), nullptr,
	                                         testscenes::constantVolume(0.0f), 0.1f);
	const Medium* low_medium = low.get();
	s.world->insertMedium(std::move(low));
	// A plane rising by 1e-4 per metre near height 10, where the rounding of a hit point leaves it up to 5e-7
	// off the plane; a pinhole camera 2e-4 above it looking along it.
	using V = Vec3<float>;
	s.addQuad(V(-50, -50, 10), V(50, -50, 10), V(50, 50, 10.01f), V(-50, 50, 10.01f),
	          Reference<Material>(new Specular({}, true, low_medium, {}, {}, {}, {}, {}, 0, false)));
	s.addSphere(1.0f, Vec3<float>(0, 40, 15), testscenes::diffuse(0.0f, 1.0f));
	buildWithCamera(s, Vec3<float>(0, -45, 10.0007f), 1e-7, 1000.0, Array2d<float>());
	MTwister rng(6);
	RecordingCallBack cb;
	GenericPathTracer tracer(s.context, *s.world, rng, PathSampler::ILLUMINATION_ALL,
	                         Rect2<double>(Vec2<double>(0, 0.5), Vec2<double>(1, 0.5001)), s.settings, 0, 1, &cb);
	SobolSequence sobol(0xFFFFFFFFu, 30, rng);
	SampleServer server;
	unsigned int floor_hits = 0;
	for(int i = 0; i < 2000; ++i)
	{
		sobol.initSamples(server, false, 0);
		cb.hits.clear();
		tracer.buildPathForSamples(server);
		for(size_t j = 0; j < cb.hits.size(); ++j)
		{
			floor_hits += cb.hits[j].pos.z < 10.02f;
			if(j > 0)
			{
				ASSERT_FALSE(cb.hits[j].object == cb.hits[j - 1].object &&
				             cb.hits[j].sub_elem == cb.hits[j - 1].sub_elem)
				    << "walk " << i << " reported a re-hit at " << cb.hits[j].pos.toString();
			}
		}
	}
	EXPECT_GT(floor_hits, 100u);
}

TEST(GenericPathTracer, DepthLimitBoundsTheReportedHits)
{
	Scene s;
	s.settings.max_depth = 2;
	testscenes::cornellBox(s);
	MTwister rng(5);
	RecordingCallBack cb;
	GenericPathTracer tracer(s.context, *s.world, rng, PathSampler::ILLUMINATION_ALL,
	                         Rect2<double>(Vec2<double>(0, 0), Vec2<double>(1, 1)), s.settings, 0, 1, &cb);
	SobolSequence sobol(0xFFFFFFFFu, 30, rng);
	SampleServer server;
	size_t longest = 0;
	for(int i = 0; i < 300; ++i)
	{
		sobol.initSamples(server, false, 0);
		cb.hits.clear();
		tracer.buildPathForSamples(server);
		longest = std::max(longest, cb.hits.size());
	}
	EXPECT_EQ(longest, 3u);
}

} // namespace
