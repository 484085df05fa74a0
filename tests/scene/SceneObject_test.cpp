// Scene object: world-space ray queries through the transform, identity detection, normals, material routing.
#include "WorldTestUtils.h"

#include "materials/BlendMaterial.h"
#include "materials/ConstantDisplaceMatParameter.h"
#include "materials/Diffuse.h"
#include "scene/Object.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace world_test;

namespace
{

// Holds what an Object needs for building and tracing. The objects themselves are made in each
// test, since their transform and materials are what varies.
struct ObjectFixture : public ::testing::Test
{
	ThreadContext context;
	NullPrintOutput out;
	RendererSettings settings = testSettings();

	// Must run before an object is traced. Tests that only look at the constructor or the identity
	// flag leave it out.
	void build(Object& ob) { ob.buildGeometry(context, "", settings, out, false, 0, 1); }
};

} // namespace

// Changes one condition at a time: the matrix, the position, the number of key frames and the w of
// the translation. Only the unchanged object may report identity.
TEST_F(ObjectFixture, IdentityFlag)
{
	const Reference<Material> m(new TestMaterial());
	auto sq = makeSquare("sq");
	EXPECT_TRUE(makeObject(sq, m)->isIdentity());
	EXPECT_FALSE(makeObject(sq, m, staticFrame(), scaleMatrix(2))->isIdentity());
	EXPECT_FALSE(makeObject(sq, m, staticFrame(0.5f))->isIdentity());
	// Neither frame moves the object, yet two frames are enough to lose the flag: it goes by the
	// number of frames, not by actual motion.
	qz::Vector<TransformKeyFrame, 16> two = staticFrame();
	two.push_back(TransformKeyFrame(1.0, Vec4f(0, 0, 0, 1), Quat<float>::identity()));
	EXPECT_FALSE(makeObject(sq, m, two)->isIdentity());
	// A translation with w = 0 is not the identity transform.
	qz::Vector<TransformKeyFrame, 16> w0;
	w0.push_back(TransformKeyFrame(0.0, Vec4f(0, 0, 0, 0), Quat<float>::identity()));
	EXPECT_FALSE(makeObject(sq, m, w0)->isIdentity());
	// The five makeObject calls above each add one to the count, and it does not go down although
	// none of the returned objects is kept.
	EXPECT_EQ(sq->num_instances, 5u);
}

TEST_F(ObjectFixture, ConstructionErrorsBecomeObjectExcep)
{
	const Reference<Material> m(new TestMaterial());
	auto sq = makeSquare("sq");
	try
	{
		// The middle row is zero, so the determinant is 0 and no inverse exists to bring rays into
		// object space.
		makeObject(sq, m, staticFrame(), Matrix3<float>(1, 0, 0, 0, 0, 0, 0, 0, 1));
		// FAIL records the failure and returns from the test; it is reached only if the
		// constructor accepted the matrix.
		FAIL() << "no exception";
	}
	catch(ObjectExcep& e)
	{
		EXPECT_EQ(e.what(), "transformation matrix is not invertible");
	}
	qz::Vector<TransformKeyFrame, 16> late;
	// Starts at 0.1, after time 0, while the last frame does reach 1.0, so only the rule about the
	// first frame is broken.
	late.push_back(TransformKeyFrame(0.1, Vec4f(0, 0, 0, 1), Quat<float>::identity()));
	late.push_back(TransformKeyFrame(1.0, Vec4f(0, 0, 0, 1), Quat<float>::identity()));
	try
	{
		makeObject(sq, m, late);
		FAIL() << "no exception";
	}
	catch(ObjectExcep& e)
	{
		EXPECT_EQ(e.what(), "First frame must have time <= 0.0");
	}
}

// A sphere of radius 1 scaled by 2 and moved to x = 10: world distances from traceRay and getAllHits.
TEST_F(ObjectFixture, ScaledObjectReturnsWorldDistances)
{
	// The centre is at x = 10 and the scaled radius is 2, so the ray enters at 8 and leaves at 12.
	// In object space the same hits lie at 4 and 6, and forgetting to convert them back would show
	// at once.
	const Reference<Material> m(new TestMaterial());
	auto ob = makeObject(makeGeometry<RaySphere>(1.0), m, staticFrame(10, 0, 0), scaleMatrix(2));
	build(*ob);
	ThreadContext& c = context;
	const Ray ray = makeRay(Vec4f(0, 0, 0, 1), Vec4f(1, 0, 0, 0));
	HitInfo hit;
	EXPECT_NEAR(ob->traceRay(ray, 100, 0, c, 0xFFFFFFFF, hit), 8.0f, 1e-4f);
	// The limit is a world distance too: 9 lies beyond the entry at 8 and gives a hit, while 7
	// ends before the sphere.
	EXPECT_TRUE(ob->doesFiniteRayHit(ray, 9, 0, c, 0xFFFFFFFF));
	EXPECT_FALSE(ob->doesFiniteRayHit(ray, 7, 0, c, 0xFFFFFFFF));

	std::vector<DistanceHitInfo> hits;
	ob->getAllHits(ray, 0, c, hits);
	ASSERT_EQ(hits.size(), 2u);
	// Sorted first, so the test does not depend on the order in which getAllHits returns the two
	// hits.
	std::vector<float> d = {hits[0].dist, hits[1].dist};
	std::sort(d.begin(), d.end());
	EXPECT_NEAR(d[0], 8.0f, 1e-4f);
	EXPECT_NEAR(d[1], 12.0f, 1e-4f);

	// World-space hit position and unit normal.
	ob->traceRay(ray, 100, 0, c, 0xFFFFFFFF, hit);
	const Vec4f p = ob->positionForHitInfo(hit, 0);
	EXPECT_NEAR(p.x, 8.0f, 1e-4f);
	Vec4f n1, n2, n3;
	ob->getNormals(c, hit, 0, ray.unit_dir, n1, n2, n3);
	EXPECT_NEAR(n1.x, -1.0f, 1e-5f);
	EXPECT_NEAR(n2.x, -1.0f, 1e-5f);
	EXPECT_NEAR(n3.x, -1.0f, 1e-5f);
	// The scale of 2 must not leak into the length of the normal.
	EXPECT_NEAR(ob->getGeometricNormal(hit, 0).length(), 1.0f, 1e-5f);
}

// The square is flat, so its bounding box has almost no depth along z. The rays check that such a
// box neither rejects a real hit nor lets through rays that are too short, pass beside it or point
// away; a miss is a negative distance.
TEST_F(ObjectFixture, BoxTest)
{
	const Reference<Material> m(new TestMaterial());
	auto ob = makeObject(makeSquare("sq"), m, staticFrame(0, 0, 5));
	build(*ob);
	HitInfo hit;
	// Ray parallel to the box slab, starting on its plane: not limited by that axis.
	const Ray down = makeRay(Vec4f(0.5f, 0.5f, 10, 1), Vec4f(0, 0, -1, 0));
	EXPECT_NEAR(ob->traceRay(down, 100, 0, context, 0xFFFFFFFF, hit), 5.0f, 1e-5f);
	// Box interval beyond the maximum distance.
	EXPECT_LT(ob->traceRay(down, 4, 0, context, 0xFFFFFFFF, hit), 0.0f);
	// Passing beside the box.
	const Ray beside = makeRay(Vec4f(2, 2, 10, 1), Vec4f(0, 0, -1, 0));
	EXPECT_LT(ob->traceRay(beside, 100, 0, context, 0xFFFFFFFF, hit), 0.0f);
	// Starts with three entries on purpose: getAllHits has to empty the vector even when the ray
	// misses.
	std::vector<DistanceHitInfo> hits(3);
	ob->getAllHits(beside, 0, context, hits);
	EXPECT_TRUE(hits.empty());
	// Going away.
	const Ray up = makeRay(Vec4f(0.5f, 0.5f, 10, 1), Vec4f(0, 0, 1, 0));
	EXPECT_LT(ob->traceRay(up, 100, 0, context, 0xFFFFFFFF, hit), 0.0f);
}

TEST_F(ObjectFixture, NullTestsOnlyForPotentiallyNullMaterials)
{
	Reference<TestMaterial> solid(new TestMaterial());
	Reference<TestMaterial> holey(new TestMaterial());
	holey->null_everywhere = true;
	const Ray down = makeRay(Vec4f(0.5f, 0.25f, 10, 1), Vec4f(0, 0, -1, 0));
	HitInfo hit;

	auto a = makeObject(makeSquare("a"), solid);
	build(*a);
	EXPECT_NEAR(a->traceRay(down, 100, 0, context, 0xFFFFFFFF, hit), 10.0f, 1e-5f);
	// The hit was accepted without asking the material, so opaque materials do not pay for a null
	// test on each hit.
	EXPECT_EQ(solid->non_null_queries, 0);
	EXPECT_FALSE(a->isNullAtHit(context, hit, 0));

	auto b = makeObject(makeSquare("b"), holey, staticFrame(), scaleMatrix(2));
	build(*b);
	// A negative distance alone could also mean that the ray missed the square. The query count
	// checked next shows that a hit was found and then rejected as null.
	EXPECT_LT(b->traceRay(down, 100, 0, context, 0xFFFFFFFF, hit), 0.0f);
	EXPECT_GT(holey->non_null_queries, 0);
}

// Triangle 0 carries material index 0 and triangle 1 index 1, so the first number in HitInfo
// decides which material answers.
TEST_F(ObjectFixture, MaterialRoutingAndAdjointSwap)
{
	Reference<TestMaterial> m0(new TestMaterial(0, 4));
	Reference<TestMaterial> m1(new TestMaterial(0, 20));
	m1->layer = 3;
	auto g = makeTriangleMesh("two", {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {2, 0, 0, 3, 0, 0, 2, 1, 0}}, {0, 1}, 2);
	Object ob(g, staticFrame(), Matrix3<float>::identity(), {m0, m1}, {EmitterScale(), EmitterScale()},
	          {nullptr, nullptr});
	build(ob);
	EXPECT_EQ(ob.getMaterialForHit(HitInfo(0, Vec2<float>(0, 0))), m0.getPointer());
	EXPECT_EQ(ob.getMaterialForHit(HitInfo(1, Vec2<float>(0, 0))), m1.getPointer());
	// The maximum over both materials, 4 and 20, since a hit may land on either.
	EXPECT_EQ(ob.getMaxNumScatterSamplesRequired(), 20u);
	EXPECT_EQ(ob.getMaxLayerIndex(), 3u);
	EXPECT_EQ(ob.debugName(), "Object, geometry=two");

	FullHitInfo hit;
	hit.hit_object = &ob;
	hit.hit_info = HitInfo(1, Vec2<float>(0.1f, 0.1f));
	EXPECT_EQ(hit.hitMaterial(), m1.getPointer());
	const Vec4f a(1, 0, 0, 0), b(0, 1, 0, 0);
	SpectralVector wl;
	wl.set(500);
	PolarisationVec r;
	// The last flag selects the adjoint. Without it the directions reach the material in the given
	// order; with it they arrive swapped, which the recorded last_a and last_b show.
	ob.evaluateBSDFOrAdjoint(context, hit, a, b, wl, false, false, r);
	EXPECT_EQ(m1->last_a, a);
	EXPECT_EQ(m1->last_b, b);
	ob.evaluateBSDFOrAdjoint(context, hit, a, b, wl, false, true, r);
	EXPECT_EQ(m1->last_a, b);
	EXPECT_EQ(m1->last_b, a);
	EXPECT_FLOAT_EQ(ob.scatterPDF(context, hit, a, b, 500, false, false), 0.25f);
}

TEST_F(ObjectFixture, ShadingNormalFacesRayAndBump)
{
	Reference<TestMaterial> m(new TestMaterial());
	auto ob = makeObject(makeSquare("sq"), m, staticFrame(), Matrix3<float>(1, 0, 0, 0, 1, 0, 0, 0, -1));
	build(*ob);
	// The square's normal +z mirrored to -z; a ray from above sees it turned to +z.
	const Ray down = makeRay(Vec4f(0.5f, 0.25f, 3, 1), Vec4f(0, 0, -1, 0));
	HitInfo hit;
	ASSERT_GT(ob->traceRay(down, 100, 0, context, 0xFFFFFFFF, hit), 0.0f);
	Vec4f n1, n2, n3;
	ob->getNormals(context, hit, 0, down.unit_dir, n1, n2, n3);
	// The first normal keeps the side the mirrored transform gives it; the second and third are
	// turned towards the incoming ray.
	EXPECT_NEAR(n1.z, -1.0f, 1e-5f);
	EXPECT_NEAR(n2.z, 1.0f, 1e-5f);
	EXPECT_NEAR(n3.z, 1.0f, 1e-5f);

	// A bump derivative tilts the shading normal away from the geometric one, still unit length.
	m->bump_du = 0.5f;
	// Reads the bump from the material at the time of the call, so changing it needs no new build.
	// The dot product must stay positive, which keeps the tilted normal on the same side as the
	// unbumped one.
	ob->getNormals(context, hit, 0, down.unit_dir, n1, n2, n3);
	EXPECT_NEAR(n3.length(), 1.0f, 1e-5f);
	EXPECT_LT(n3.z, 0.999f);
	EXPECT_GT(dot(n3, n2), 0.0f);
}

namespace
{
// A bump of fixed derivatives everywhere.
class SlopeBump final : public DisplaceMatParameter
{
public:
	// The height is 0 everywhere, so a tilt can come only from the derivatives below.
	float eval(ThreadContext&, const HitInfo&, const Material&, const MaterialBinding&,
	           const TexCoordEvaluator&) const override
	{
		return 0;
	}
	void getPartialDerivs(ThreadContext&, const HitInfo&, const Material&, const MaterialBinding&,
	                      const TexCoordEvaluator&, float& value_out, float& d1_out, float& d2_out) const override
	{
		value_out = 0;
		d1_out = 0.5f;
		d2_out = 0.25f;
	}
	// Must be false, since a bump that reports itself as zero could be skipped together with its
	// derivatives.
	bool isZero() const override { return false; }
	bool isConstant() const override { return false; }
	float constantEval() const override { return 0; }
	bool isTextureUsedDirectly(unsigned int) const override { return false; }
};

// Without a bump the displacement reference is left null, which is the plain case in the table
// below.
Reference<Material> diffuse(bool bumped)
{
	return Reference<Material>(
	    new Diffuse({}, Reference<SpectrumMatParameter>(),
	                bumped ? Reference<DisplaceMatParameter>(new SlopeBump()) : Reference<DisplaceMatParameter>(), {},
	                {}, {}, 0, false));
}
} // namespace

// Checks that real materials pass their bump on to the object, and that a blend does so as soon as
// one of its two operands has one.
TEST_F(ObjectFixture, LibraryMaterialBumpTiltsShadingNormalOnlyWithBump)
{
	const Reference<DisplaceMatParameter> half(new ConstantDisplaceMatParameter(0.5));
	const struct
	{
		const char* name;
		Reference<Material> material;
		bool tilted;
	} cases[] = {
	    {"plain", diffuse(false), false},
	    {"bumped", diffuse(true), true},
	    {"blend of plain ones", new BlendMaterial({}, diffuse(false), diffuse(false), half, false), false},
	    {"blend with one bumped", new BlendMaterial({}, diffuse(false), diffuse(true), half, false), true},
	};
	const Ray down = makeRay(Vec4f(0.5f, 0.25f, 3, 1), Vec4f(0, 0, -1, 0));
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto ob = makeObject(makeSquare("sq"), c.material);
		build(*ob);
		HitInfo hit;
		ASSERT_GT(ob->traceRay(down, 100, 0, context, 0xFFFFFFFF, hit), 0.0f);
		Vec4f n1, n2, n3;
		ob->getNormals(context, hit, 0, down.unit_dir, n1, n2, n3);
		EXPECT_NEAR(n3.length(), 1.0f, 1e-5f);
		// A cosine below 0.99 means a tilt of more than about 8 degrees. Without a bump the result
		// must be exactly 1, so even a tiny rounding change to the normal would fail.
		if(c.tilted)
			EXPECT_LT(dot(n3, n2), 0.99f);
		else
			EXPECT_EQ(dot(n3, n2), 1.0f);
	}
}
