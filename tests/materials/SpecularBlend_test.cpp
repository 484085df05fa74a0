/*
 * Checks specular, blended and translucent materials through the common sampling, density and
 * evaluation calls. Specular directions are delta events, so their frequencies are compared with
 * Fresnel reflectance and their values are checked after multiplying by the cosine. Blend tests
 * follow the factor from its parameter through clamping or stepping to the choice of child
 * material and the emission. Constructors are also given bad arguments and must throw with an
 * exact message. A material is bound to a MaterialBinding before it is sampled or evaluated.
 */
#include "BsdfHarness.h"
#include "TestMedium.h"
#include "materials/BlendMaterial.h"
#include "materials/ConstantDisplaceMatParameter.h"
#include "materials/ConstantScalarMatParameter.h"
#include "materials/ConstantSpectrumMatParameter.h"
#include "materials/Diffuse.h"
#include "materials/NullMaterial.h"
#include "materials/Phong.h"
#include "materials/Specular.h"
#include "materials/Translucent.h"
#include "spectral/MatUtils.h"
#include "spectral/UniformSpectrum.h"
#include "utils/PrintOutput.h"

#include <gtest/gtest.h>

namespace
{
Reference<SpectrumMatParameter> constSpectrum(float v)
{
	return Reference<SpectrumMatParameter>(
	    new ConstantSpectrumMatParameter(Reference<Spectrum>(new UniformSpectrum(v))));
}

Reference<DisplaceMatParameter> constBlend(double t)
{
	return Reference<DisplaceMatParameter>(new ConstantDisplaceMatParameter(t));
}

// Zero albedo passes a null reference rather than a black spectrum, giving a material that has
// emission but no albedo parameter at all.
Reference<Material> emitter(float albedo, float emission, unsigned int layer)
{
	return Reference<Material>(new Diffuse({}, albedo > 0 ? constSpectrum(albedo) : Reference<SpectrumMatParameter>(),
	                                       {}, {}, constSpectrum(emission), {}, layer, false));
}

// Fraction of reflected samples at incidence theta from the side given by the normal's sign.
double reflectedFraction(const Material& m, const MaterialBinding& b, const FullHitInfo& hit, double theta, int n,
                         BsdfHarness::Context& c)
{
	const Vec4f arrival = BsdfHarness::arrivalAt(theta);
	int reflected = 0;
	for(int i = 0; i < n; ++i)
	{
		bool delta;
		Vec4f d;
		const float* s = c.draw(1);
		// A failed sample still counts in n, so it lowers the returned fraction instead of being
		// left out.
		if(!m.scatterSingleFreq(c.thread, s, 1, hit, b, 550, arrival, false, delta, d))
			continue;
		EXPECT_TRUE(delta);
		// The product is positive when the new direction and the reversed arrival lie on the same
		// side of the surface. This works for either sign of the normal, so rays from inside can
		// be counted too.
		if(dot(d, hit.original_geometric_normal) * dot(-arrival, hit.original_geometric_normal) > 0)
			++reflected;
	}
	return (double)reflected / n;
}
} // namespace

TEST(Specular, ReflectRefractFrequenciesMatchFresnel)
{
	TestMedium glass(1.5f);
	Reference<Material> m(new Specular({}, true, &glass, {}, {}, {}, {}, {}, 0, false));
	Reference<MaterialBinding> b = BsdfHarness::bind(m);
	BsdfHarness::Context c;
	const FullHitInfo outside = BsdfHarness::makeHit(&c.exterior);
	const int n = 40000;
	for(double theta : {0.0, 0.7, 1.3})
	{
		const double f = MatUtils::dielectricFresnelReflectance(1.0f, 1.5f, (float)std::cos(theta));
		// Standard deviation of a fraction over n trials. At normal incidence f = 0.04 gives about
		// 0.00098, so the accepted error is near 0.003; the extra 1e-4 keeps the bound from
		// vanishing when f is close to 0 or 1.
		const double sigma = std::sqrt(f * (1 - f) / n);
		EXPECT_NEAR(reflectedFraction(*m, *b, outside, theta, n, c), f, 3 * sigma + 1e-4) << theta;
	}
	EXPECT_NEAR(MatUtils::dielectricFresnelReflectance(1.0f, 1.5f, 1.0f), 0.04f, 1e-6f);
	// From inside (the surface's own normal points away from the ray) beyond the critical angle: always reflects.
	FullHitInfo inside = outside;
	// Flipping just this normal places the ray inside the glass. The critical angle is asin(1 /
	// 1.5), about 0.73 radians, so at 1.2 no sample may refract and the fraction is exactly 1.
	inside.original_geometric_normal = Vec4f(0, 0, -1, 0);
	EXPECT_EQ(reflectedFraction(*m, *b, inside, 1.2, 1000, c), 1.0);
}

TEST(Specular, MirrorKeepsInteriorFresnelValue)
{
	// A mirror samples reflection with density 1, and its value is the dielectric Fresnel of the interior.
	TestMedium glass(1.5f);
	Reference<Material> m(new Specular({}, false, &glass, {}, {}, {}, {}, {}, 0, false));
	Reference<MaterialBinding> b = BsdfHarness::bind(m);
	BsdfHarness::Context c;
	const FullHitInfo hit = BsdfHarness::makeHit(&c.exterior);
	const Vec4f arrival = BsdfHarness::arrivalAt(0.5);
	for(int i = 0; i < 20; ++i)
	{
		bool delta;
		Vec4f d;
		ASSERT_TRUE(m->scatterSingleFreq(c.thread, c.draw(1), 1, hit, *b, 550, arrival, false, delta, d));
		EXPECT_NEAR(d.z, std::cos(0.5), 1e-6);
		EXPECT_EQ(m->scatterPDF(c.thread, hit, *b, d, -arrival, 550, true, false), 1.0f);
		PolarisationVec f;
		m->evaluateBSDF(c.thread, hit, *b, d, -arrival, SpectralVector::filled(550), true, f);
		// A delta BSDF value carries a 1/cos factor, so multiplying by d.z recovers the plain
		// reflectance. With the delta flag off, the same pair of directions must evaluate to zero.
		EXPECT_NEAR(f[0] * d.z, MatUtils::dielectricFresnelReflectance(1.0f, 1.5f, d.z), 1e-5f);
		m->evaluateBSDF(c.thread, hit, *b, d, -arrival, SpectralVector::filled(550), false, f);
		EXPECT_EQ(f[0], 0.0f);
	}
	// From behind the shading normal: no direction.
	bool delta;
	// The sevens are a marker: a refused sample must leave the output direction untouched.
	Vec4f d(7, 7, 7, 0);
	EXPECT_FALSE(m->scatterSingleFreq(c.thread, c.draw(1), 1, hit, *b, 550, -arrival, false, delta, d));
	EXPECT_EQ(d, Vec4f(7, 7, 7, 0));
}

TEST(Specular, CauchyIndexAndArchGlass)
{
	TestMedium dispersive(1.5f, -1.0f);
	Specular s({}, true, &dispersive, {}, {}, {}, {}, {}, 0, false);
	// With the wavelength in micrometres, Cauchy's formula gives 1.5 - 1 / 0.4^2 = -4.75. An index
	// below 1 is raised to 1.
	EXPECT_EQ(s.getIORForWavelen(400), 1.0f);
	EXPECT_TRUE(s.dispersive());
	TestMedium glass(1.5f, 0.0f, 0.9f);
	Reference<Material> arch(new Specular({}, true, &glass, {}, {}, {}, {}, {}, 0, true));
	Reference<MaterialBinding> b = BsdfHarness::bind(arch);
	BsdfHarness::Context c;
	// The face whose normal points away from (1, 1, 1) passes light straight through.
	const FullHitInfo back = BsdfHarness::makeHit(&c.exterior, Vec4f(0, 0, -1, 0));
	const Vec4f arrival(0, 0.6f, 0.8f, 0);
	bool delta;
	Vec4f d;
	ASSERT_TRUE(arch->scatterSingleFreq(c.thread, c.draw(1), 1, back, *b, 550, arrival, false, delta, d));
	EXPECT_EQ(d, arrival);
	EXPECT_EQ(arch->scatterPDF(c.thread, back, *b, d, -arrival, 550, true, false), 1.0f);
	PolarisationVec f;
	arch->evaluateBSDF(c.thread, back, *b, d, -arrival, SpectralVector::filled(550), true, f);
	// The cosine here is 0.8, so 1 / 0.8 means that all of the light passes through this face.
	EXPECT_NEAR(f[0], 1.0f / 0.8f, 1e-5f);
	// The other face: pane reflectance or straight on, the pane's transmittance below 1.
	const FullHitInfo front = BsdfHarness::makeHit(&c.exterior);
	const Vec4f in(0, 0.6f, -0.8f, 0);
	const float r = static_cast<Specular&>(*arch).archGlassReflectance(0.8f);
	// At this face sampling chooses between reflecting, with probability r, and going straight on,
	// so the straight direction has density 1 - r.
	EXPECT_NEAR(arch->scatterPDF(c.thread, front, *b, in, -in, 550, true, false), 1 - r, 1e-6f);
	arch->evaluateBSDF(c.thread, front, *b, in, -in, SpectralVector::filled(550), true, f);
	EXPECT_GT(f[0] * 0.8f, 0.5f);
	EXPECT_LT(f[0] * 0.8f, 0.9f);
}

TEST(Blend, SampleCountsAndErrors)
{
	// Swallows the messages of the Phong constructor. The object is declared before the material
	// that receives it, so it is destroyed after that material's reference.
	class Quiet final : public PrintOutput
	{
	public:
		void print(const std::string&) override {}
		void printStr(const std::string&) override {}
	} out;
	Reference<Material> diffuse = emitter(0.5f, 1, 0);
	Reference<Material> phong(new Phong({}, constSpectrum(0.5f), {}, {}, {},
	                                    Reference<ScalarMatParameter>(new ConstantScalarMatParameter(10)), {}, {}, 0,
	                                    "", 1, 1.5f, false, false, 1, out, ""));
	Reference<Material> ab(new BlendMaterial({}, diffuse, phong, constBlend(0.5), false));
	EXPECT_EQ(ab->getNumScatterSamples(), 4u);
	// A blend spends one sample on choosing a child and passes the rest on, so nesting a blend
	// that needs 4 raises the count to 5.
	EXPECT_EQ(BlendMaterial({}, ab, ab, constBlend(0.5), false).getNumScatterSamples(), 5u);
	try
	{
		BlendMaterial({}, Reference<Material>(new NullMaterial()), Reference<Material>(new NullMaterial()),
		              constBlend(0.5), false);
		FAIL();
	}
	catch(MaterialExcep& e)
	{
		EXPECT_EQ(e.what(), "Blend Material Error: both materials 'a' and 'b' are delta materials (specular or null)");
	}
	try
	{
		BlendMaterial({}, diffuse, phong, {}, false);
		FAIL();
	}
	catch(MaterialExcep& e)
	{
		EXPECT_EQ(e.what(), "Material parameter 'blend' must be defined.");
	}
}

TEST(Blend, FactorStepsAndEmissionLayer)
{
	BsdfHarness::Context c;
	const FullHitInfo hit = BsdfHarness::makeHit(&c.exterior);
	Reference<Material> a = emitter(0.5f, 2.0f, 2), b = emitter(0, 4.0f, 0);
	// With stepping on, 0.7 becomes 1 and 0.49 becomes 0. With it off, the factor is clamped to
	// 0..1, so -3 gives 0, 5 gives 1 and 0.25 passes unchanged.
	for(const auto& [t, step, expect] : std::vector<std::tuple<double, bool, float>>{
	        {0.7, true, 1.0f}, {0.49, true, 0.0f}, {-3, false, 0.0f}, {5, false, 1.0f}, {0.25, false, 0.25f}})
	{
		Reference<Material> blend(new BlendMaterial({}, a, b, constBlend(t), step));
		Reference<MaterialBinding> binding = BsdfHarness::bind(blend);
		EXPECT_EQ(static_cast<BlendMaterial&>(*blend).evalBlendFactor(c.thread, BsdfHarness::testTexCoords(),
		                                                              hit.hit_info, *binding),
		          expect);
	}
	// Weight of b 0: the emission is a's, yet reported in b's layer.
	Reference<Material> blend(new BlendMaterial({}, a, b, constBlend(0), false));
	Reference<MaterialBinding> binding = BsdfHarness::bind(blend);
	SpectralVector out;
	// Starts at a value neither child uses, so the later check for 0 proves that the call wrote
	// it.
	unsigned int layer = 7;
	blend->getEmittedSpectralRadiance(c.thread, hit, *binding, Vec4f(0, 0, 1, 0), SpectralVector::filled(550), out,
	                                  layer);
	EXPECT_EQ(out[0], 2.0f);
	EXPECT_EQ(layer, 0u);
	// The maximum is taken over both children whatever their weights, so a's layer 2 wins over b's
	// 0.
	EXPECT_EQ(blend->getMaxLayerIndex(), 2u);
	EXPECT_EQ(blend->sampleEmissionProb(c.thread, hit, *binding), 0.6f);
	// t = 0: every sample goes to a (a diffuse direction from samples 1 and 2).
	for(int i = 0; i < 50; ++i)
	{
		bool delta;
		Vec4f d;
		ASSERT_TRUE(blend->scatterSingleFreq(c.thread, c.draw(4), 4, hit, *binding, 550, BsdfHarness::arrivalAt(0.2),
		                                     false, delta, d));
		EXPECT_FALSE(delta);
	}
}

TEST(Translucent, ConstructionAndRoughness)
{
	TestMedium glass(1.5f);
	try
	{
		Translucent({}, {}, &glass, {}, {}, {}, {}, {}, 0);
		FAIL();
	}
	catch(MaterialExcep& e)
	{
		EXPECT_EQ(e.what(), "Material parameter 'exponent' must be defined.");
	}
	try
	{
		// A missing exponent and a negative one are separate errors. Zero is the lowest accepted
		// value and, as checked below, corresponds to a roughness of 1.
		Translucent({}, Reference<ScalarMatParameter>(new ConstantScalarMatParameter(-2)), &glass, {}, {}, {}, {}, {},
		            0);
		FAIL();
	}
	catch(MaterialExcep& e)
	{
		EXPECT_EQ(e.what(), "Translucent: exponent must be >= 0");
	}
	Translucent t({}, Reference<ScalarMatParameter>(new ConstantScalarMatParameter(0)), &glass, {}, {}, {}, {}, {}, 0);
	BsdfHarness::Context c;
	const FullHitInfo hit = BsdfHarness::makeHit(&c.exterior);
	// The binding refers to no material, which suffices here because the exponent is a constant.
	MaterialBinding binding{Reference<Material>()};
	EXPECT_EQ(t.getAlphaB(c.thread, hit, binding), 1.0f);
	EXPECT_FALSE(t.dispersive());
}

TEST(Translucent, BeckmannDensityIsOverHalfVectors)
{
	// The half-vector density integrates to 1 over the hemisphere for every roughness.
	for(float alpha : {0.1f, 0.5f, 1.0f})
	{
		double sum = 0;
		// Midpoint rule over the cosine and the azimuth. Equal steps in the cosine cover equal
		// solid angles, so the integral is the mean times 2 * pi. The density does not depend on
		// azimuth, so 8 steps are enough there. At alpha 0.1 the lobe falls off over about 0.005
		// in cosine, which 2000 steps cover with roughly ten cells.
		const int n_t = 2000, n_p = 8;
		for(int i = 0; i < n_t; ++i)
			for(int j = 0; j < n_p; ++j)
			{
				const double ct = (i + 0.5) / n_t;
				sum += Phong::beckmannDistribtionPDF(BsdfHarness::dirFromAngles(ct, 2 * M_PI * (j + 0.5) / n_p),
				                                     Vec4f(0, 0, 1, 0), alpha);
			}
		EXPECT_NEAR(sum * 2 * M_PI / (n_t * n_p), 1.0, 2e-3) << alpha;
	}
}
