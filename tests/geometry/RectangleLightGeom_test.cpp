// Rectangle light shape queries, and the GPU stubs of a build without GPU support.
#include "geometry/OpenCL.h"
#include "geometry/OpenCLRayTracer.h"
#include "geometry/OpenCLSingleLevelRayTracer.h"
#include "geometry/RectangleLightGeom.h"
#include "geometry/ThreadContext.h"
#include "utils/Exception.h"
#include "utils/Matrix4f.h"
#include "utils/PrintOutput.h"

#include <gtest/gtest.h>

namespace
{

// Checks a flat rectangle in the plane z = 0 through its ray queries and surface answers, then GPU
// classes that refuse a context or do nothing. A table of rays runs each case through the
// closest-hit, yes-or-no and all-hits queries, and an expected hit is turned back into a position
// and compared with the point on the ray. The surface test uses the same 2 by 4 rectangle for
// normals, sampling and areas.
Ray makeRay(const Vec4f& o, const Vec4f& d, float min_t = 0)
{
	Ray r;
	r.min_t = min_t;
	r.start_pos = o;
	// Stored without normalising, so callers must pass a unit direction for t to be a distance.
	r.unit_dir = d;
	r.recip_unit_dir = Vec4f(1 / d[0], 1 / d[1], 1 / d[2], 0);
	return r;
}

// The rectangle answers with sub-element 0 alone, so this index excludes nothing.
const unsigned int no_ignore = 0xFFFFFFFFu;

TEST(RectangleLightGeom, RayQueries)
{
	ThreadContext context;
	const RectangleLightGeom rect(2, 4); // x in [-1, 1], y in [-2, 2]
	struct Case
	{
		const char* what;
		Vec4f o, d;
		double max_t;
		unsigned int ignore;
		double t; // -1: miss
		float u, v;
	};
	// The expected u is (x + 1) / 2 and v is (y + 2) / 4, so the ray at x = 0.5, y = 1 gives 0.75
	// for both. The border counts as inside, as the corner case shows.
	const Case cases[] = {
	    {"centre from below", Vec4f(0, 0, -3, 1), Vec4f(0, 0, 1, 0), 1e30, no_ignore, 3, 0.5f, 0.5f},
	    {"from above", Vec4f(0.5f, 1, 2, 1), Vec4f(0, 0, -1, 0), 1e30, no_ignore, 2, 0.75f, 0.75f},
	    {"corner", Vec4f(-1, -2, -1, 1), Vec4f(0, 0, 1, 0), 1e30, no_ignore, 1, 0, 0},
	    {"outside x", Vec4f(1.01f, 0, -1, 1), Vec4f(0, 0, 1, 0), 1e30, no_ignore, -1, 0, 0},
	    {"outside y", Vec4f(0, -2.01f, -1, 1), Vec4f(0, 0, 1, 0), 1e30, no_ignore, -1, 0, 0},
	    {"parallel", Vec4f(0, 0, 0, 1), Vec4f(1, 0, 0, 0), 1e30, no_ignore, -1, 0, 0},
	    {"pointing away", Vec4f(0, 0, -1, 1), Vec4f(0, 0, -1, 0), 1e30, no_ignore, -1, 0, 0},
	    {"too near", Vec4f(0, 0, -0.00005f, 1), Vec4f(0, 0, 1, 0), 1e30, no_ignore, -1, 0, 0},
	    {"beyond max_t", Vec4f(0, 0, -3, 1), Vec4f(0, 0, 1, 0), 2.5, no_ignore, -1, 0, 0},
	    {"sub-element ignored", Vec4f(0, 0, -3, 1), Vec4f(0, 0, 1, 0), 1e30, 0, -1, 0, 0},
	};
	for(const Case& c : cases)
	{
		const Ray ray = makeRay(c.o, c.d);
		// Filled with values no case expects, so a hit that leaves the record unwritten fails.
		HitInfo hit(7, Vec2<float>(9, 9));
		const double t = rect.traceRay(ray, c.max_t, context, nullptr, c.ignore, hit);
		EXPECT_NEAR(t, c.t, 1e-6) << c.what;
		EXPECT_EQ(rect.doesFiniteRayHit(ray, (float)c.max_t, context, nullptr, c.ignore), c.t >= 0) << c.what;
		if(c.t >= 0)
		{
			EXPECT_EQ(hit.sub_elem_index, 0u) << c.what;
			EXPECT_NEAR(hit.sub_elem_coords.x, c.u, 1e-6) << c.what;
			EXPECT_NEAR(hit.sub_elem_coords.y, c.v, 1e-6) << c.what;
			const Vec4f p = rect.positionForHitInfo(hit);
			EXPECT_NEAR(p[0], c.o[0] + c.t * c.d[0], 1e-5) << c.what;
			EXPECT_NEAR(p[1], c.o[1] + c.t * c.d[1], 1e-5) << c.what;
		}
		// Starting with three stale entries shows that getAllHits replaces the list instead of
		// appending to it.
		std::vector<DistanceHitInfo> hits(3);
		rect.getAllHits(ray, context, nullptr, hits);
		// getAllHits takes neither a distance limit nor an ignored index, so the cases that miss
		// only for those reasons, with max_t 2.5 and ignore 0, still give one hit.
		const bool expect_all_hit = c.t >= 0 || c.max_t < 3 || c.ignore == 0;
		ASSERT_EQ(hits.size(), expect_all_hit ? 1u : 0u) << c.what;
	}
}

TEST(RectangleLightGeom, SurfaceAnswers)
{
	const RectangleLightGeom rect(2, 4);
	EXPECT_EQ(rect.getName(), "RectangleLightGeom");
	EXPECT_FLOAT_EQ(rect.getBoundingRadius(), std::sqrt(5.0f));
	EXPECT_EQ(rect.getAABBoxWS().min[0], -1);
	EXPECT_EQ(rect.getAABBoxWS().max[1], 2);
	EXPECT_EQ(rect.getAABBoxWS().max[2], 0);
	EXPECT_EQ(rect.getNumTexCoordSets(), 1u);
	EXPECT_FALSE(rect.isEnvSphereGeometry());
	EXPECT_FALSE(rect.areSubElementsCurved());

	const HitInfo hit(0, Vec2<float>(0.25f, 0.5f));
	Vec4f g, s;
	unsigned int material = 9;
	rect.getInfoForHit(hit, g, s, material);
	EXPECT_EQ(material, 0u);
	for(const Vec4f& n : {g, s, rect.getGeometricNormal(hit), rect.getShadingNormal(hit)})
	{
		EXPECT_EQ(n[2], -1);
		EXPECT_EQ(n[0] * n[0] + n[1] * n[1] + n[3] * n[3], 0);
	}

	Vec4f pos, normal;
	HitInfo sampled;
	// The sample maps to x = -1 + 0.25 * 2 = -0.5 and y = -2 + 0.5 * 4 = 0.
	rect.sampleSubElement(0, Vec2<float>(0.25f, 0.5f), pos, normal, sampled);
	EXPECT_EQ(pos[0], -0.5f);
	EXPECT_EQ(pos[1], 0);
	EXPECT_EQ(pos[3], 1);
	EXPECT_EQ(normal[2], -1);
	EXPECT_DOUBLE_EQ(rect.subElementSamplingPDF(0, pos, 8), 1.0 / 8);

	std::vector<double> areas;
	Matrix4f m;
	m.identity();
	rect.getSubElementSurfaceAreas(m, areas);
	ASSERT_EQ(areas.size(), 1u);
	EXPECT_DOUBLE_EQ(areas[0], 8);
	// Scales x by 3 and y by 0.5, so the area becomes 6 * 2 = 12; the translation by 5 must not
	// affect it.
	const Matrix4f scaled(Vec4f(3, 0, 0, 0), Vec4f(0, 0.5f, 0, 0), Vec4f(0, 0, 1, 0), Vec4f(5, 5, 5, 1));
	rect.getSubElementSurfaceAreas(scaled, areas);
	ASSERT_EQ(areas.size(), 1u);
	EXPECT_DOUBLE_EQ(areas[0], 12);
}

TEST(GPUStubs, DisabledContextAndInertTracers)
{
	// If the constructor did not throw, the placeholder text would be returned and the comparison
	// below would fail.
	const std::string message = []
	{
		try
		{
			OpenCL cl(0);
		}
		catch(const Tavrin::Exception& e)
		{
			return e.what();
		}
		return std::string("<no error>");
	}();
	EXPECT_EQ(message, "Open CL disabled.");

	// No context can exist, so the tracer is given storage that is never used as one.
	alignas(16) unsigned char storage[16] = {};
	OpenCL& context = *reinterpret_cast<OpenCL*>(storage);
	OpenCLRayTracer tracer(context, 1024, 4, 0.001f);
	EXPECT_EQ(&tracer.getContext(), &context);
	class NullOutput final : public PrintOutput
	{
	public:
		void print(const std::string&) override { ++lines; }
		void printStr(const std::string&) override { ++lines; }
		int lines = 0;
	} out;
	tracer.init({}, out, 1);
	const auto batch = tracer.allocRayBatch(100);
	EXPECT_EQ(batch.first, nullptr);
	EXPECT_EQ(batch.second, nullptr);
	tracer.traceRays(100, batch.first, batch.second);
	tracer.freeRayBatch(batch);
	tracer.shutdown();

	OpenCLSingleLevelRayTracer single;
	single.init({}, out);
	EXPECT_EQ(single.buildBVH({}, out), nullptr);
	single.traceRays(0, nullptr, nullptr);
	single.shutdown();
	// The output class counts calls to both print methods, so zero means that neither tracer wrote
	// anything.
	EXPECT_EQ(out.lines, 0);
}

} // namespace
