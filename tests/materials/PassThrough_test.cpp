#include "BsdfHarness.h"
#include "geometry/Ray.h"
#include "materials/ConstantSpectrumMatParameter.h"
#include "materials/Diffuse.h"
#include "materials/ExitPortalEnvironment.h"
#include "materials/ExitPortalMaterial.h"
#include "materials/LensMaterial.h"
#include "materials/NullMaterial.h"
#include "spectral/UniformSpectrum.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Emission scale 1 + the z component of the direction towards the viewer, so lookups in different directions
// differ.
class DirectionalEmission final : public SpectrumMatParameter
{
public:
	// The position term adds 0 for a finite hit position, but an infinite or NaN one makes the
	// result NaN and so fails the comparison.
	void eval(ThreadContext&, const FullHitInfo& hit, const Material&, const MaterialBinding&, const Vec4f& dir,
	          const Vec4f&, const SpectralVector&, SpectralVector& out) const override
	{
		out.set(1 + dir.z + 0 * hit.hitpos.x);
	}
	bool isZero() const override { return false; }
	float luminance() const override { return 1; }
	bool isTextureUsedDirectly(unsigned int) const override { return false; }
};

// A world whose environment sphere of radius 10 is centred on the origin.
class TestEnvironment final : public ExitPortalEnvironment
{
public:
	// A plain pointer: whoever sets it must keep the material alive while lookups are made.
	const Material* background = nullptr;
	bool has_sphere = true;
	const Material* getBackgroundMaterial() const override { return background; }
	const Object* getEnvSphereObject() const override
	{
		// The pointer is just a non-null mark that a sphere exists. This class is not an Object,
		// so the result must not be dereferenced.
		return has_sphere ? reinterpret_cast<const Object*>(this) : nullptr;
	}
	const TexCoordEvaluator* getEnvSphereTexCoords() const override { return &BsdfHarness::testTexCoords(); }
	float traceEnvSphere(const Ray& ray, float, double, ThreadContext&, HitInfo& hit_out) const override
	{
		// The hit is the same for any ray: distance 10 and a fixed hit record. The ray term adds 0
		// as long as min_t is finite.
		hit_out = HitInfo(0, Vec2<float>(0, 0));
		return 10.0f + 0 * ray.min_t;
	}
	void envSphereNormals(ThreadContext&, const HitInfo&, double, const Vec4f& dir, Vec4f& n1, Vec4f& n2,
	                      Vec4f& n3) const override
	{
		// The normals point back along the ray, as on the inside of a sphere seen from its centre.
		n1 = n2 = n3 = -dir;
	}
};
} // namespace

TEST(PassThrough, NullKeepsDirectionAndWeight)
{
	Reference<Material> m(new NullMaterial());
	Reference<MaterialBinding> b = BsdfHarness::bind(m);
	BsdfHarness::Context c;
	const FullHitInfo hit = BsdfHarness::makeHit(&c.exterior);
	const Vec4f arrival = BsdfHarness::arrivalAt(0.6);
	bool delta;
	Vec4f d;
	ASSERT_TRUE(m->scatterSingleFreq(c.thread, nullptr, 0, hit, *b, 550, arrival, false, delta, d));
	EXPECT_TRUE(delta);
	EXPECT_EQ(d, arrival);
	PolarisationVec f;
	// Scattering takes the direction in which the path travels, while evaluation takes directions
	// pointing away from the hit, so the arrival is negated here.
	m->evaluateBSDF(c.thread, hit, *b, d, -arrival, SpectralVector::filled(550), true, f);
	// The value carries a factor 1 / |cos|, so multiplying by the cosine gives back a weight of
	// exactly 1.
	EXPECT_FLOAT_EQ(f[0] * std::fabs(d.z), 1.0f);
	EXPECT_EQ(m->scatterPDF(c.thread, hit, *b, d, -arrival, 550, true, false), 1.0f);
	// With the delta flag off, the same pair of directions must give zero value and zero density,
	// or the pass-through would also be counted as ordinary scattering.
	m->evaluateBSDF(c.thread, hit, *b, d, -arrival, SpectralVector::filled(550), false, f);
	EXPECT_EQ(f[0], 0.0f);
	EXPECT_EQ(m->scatterPDF(c.thread, hit, *b, d, -arrival, 550, false, false), 0.0f);
	EXPECT_TRUE(m->isNullAtHit(c.thread, BsdfHarness::testTexCoords(), hit.hit_info, *b));
}

TEST(PassThrough, ExitPortalShowsTheBackgroundFromTheOrigin)
{
	TestEnvironment env;
	Reference<Material> background(new Diffuse({}, {}, {}, {},
	                                           Reference<SpectrumMatParameter>(new ConstantSpectrumMatParameter(
	                                               Reference<Spectrum>(new UniformSpectrum(1.0f)))),
	                                           Reference<SpectrumMatParameter>(new DirectionalEmission()), 4, false));
	env.background = background.getPointer();
	// env is declared before the portal and so outlives it, which matters because the portal goes
	// on using this pointer.
	Reference<Material> portal(new ExitPortalMaterial(&env));
	Reference<MaterialBinding> b = BsdfHarness::bind(portal);
	BsdfHarness::Context c;
	FullHitInfo hit = BsdfHarness::makeHit(&c.exterior);
	// The hit lies away from the origin, while the expected radiance depends on the direction
	// alone.
	hit.hitpos = Vec4f(3, 4, 5, 1);
	EXPECT_TRUE(portal->isExitPortalMaterial());
	EXPECT_EQ(portal->luminanceUpperBound(), 1e9f);
	EXPECT_EQ(portal->sampleEmissionProb(c.thread, hit, *b), 1.0f);

	// The background's emission seen in direction d, with its light layer.
	SpectralVector out;
	unsigned int layer = 9;
	// Normalised, d is (0.6, 0, 0.8), so the emission expected below is 1 + 0.8 = 1.8. The layer
	// changes from the marker 9 to the 4 given to the Diffuse.
	const Vec4f d = normalise(Vec4f(0.3f, 0, 0.4f, 0));
	portal->getEmittedSpectralRadiance(c.thread, hit, *b, d, SpectralVector::filled(550), out, layer);
	EXPECT_FLOAT_EQ(out[0], 1 + d.z);
	EXPECT_EQ(layer, 4u);

	// Without an environment-sphere object the lookup is a miss: 0, layer unchanged.
	env.has_sphere = false;
	// Both outputs start at values that a miss would not produce, so the checks can tell a written
	// zero from an untouched output.
	layer = 9;
	out.set(5);
	portal->getEmittedSpectralRadiance(c.thread, hit, *b, Vec4f(0, 0, 1, 0), SpectralVector::filled(550), out, layer);
	EXPECT_EQ(out[0], 0.0f);
	EXPECT_EQ(layer, 9u);
}

TEST(PassThrough, LensRefusesScattering)
{
	Reference<Material> lens(new LensMaterial(nullptr));
	Reference<MaterialBinding> b = BsdfHarness::bind(lens);
	// In this style the child process runs the test again from its start up to the EXPECT_EXIT
	// statement, instead of continuing from a fork.
	testing::GTEST_FLAG(death_test_style) = "threadsafe";
	EXPECT_EXIT(
	    {
		    BsdfHarness::Context c;
		    const FullHitInfo hit = BsdfHarness::makeHit(&c.exterior);
		    bool delta;
		    Vec4f d;
		    lens->scatterSingleFreq(c.thread, nullptr, 0, hit, *b, 550, Vec4f(0, 0, -1, 0), false, delta, d);
	    },
	    testing::ExitedWithCode(1), "Fatal Error: LensMaterial::scatterSingleFreq");
	// The parent goes on from here, since the fatal exit happened in the child. The density query,
	// unlike scattering, is answered.
	BsdfHarness::Context c;
	const FullHitInfo hit = BsdfHarness::makeHit(&c.exterior);
	EXPECT_EQ(lens->scatterPDF(c.thread, hit, *b, Vec4f(0, 0, 1, 0), Vec4f(0, 0, 1, 0), 550, false, false), 1.0f);
}
