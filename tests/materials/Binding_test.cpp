/*
 * Checks how a Diffuse material ties its texture units to UV sets, and how emission and texture
 * parameters are evaluated. A parameter names a unit by index, the unit names a UV set, and
 * bindUVSets() turns those names into the indices held in the MaterialBinding that later
 * evaluations receive. Emission is evaluated at a synthetic hit from BsdfHarness, with spectra
 * that put bad values in some lanes and good ones in others. Error cases compare the exact
 * exception message.
 */
#include "BsdfHarness.h"
#include "TestMap2D.h"
#include "materials/ConstantSpectrumMatParameter.h"
#include "materials/Diffuse.h"
#include "materials/TextureDisplaceMatParameter.h"
#include "materials/TextureScalarMatParameter.h"
#include "materials/TextureSpectrumMatParameter.h"
#include "materials/TextureUnit.h"
#include "materials/UVTexCoordGenerator.h"
#include "spectral/Spectral.h"
#include "spectral/UniformSpectrum.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// getValues() returns v below 500 and 2 elsewhere, so one call mixes lanes that need clamping with
// lanes that do not, while getValueForWavelen() returns v throughout.
class ValueSpectrum final : public Spectrum
{
public:
	explicit ValueSpectrum(float v_)
	    : v(v_)
	{
	}
	float getValueForWavelen(float) const override { return v; }
	void getValues(const SpectralVector& wl, SpectralVector& out) const override
	{
		for(int i = 0; i < 8; ++i)
			out[i] = wl[i] < 500 ? v : 2.0f;
	}
	bool isZero() const override { return false; }
	void scale(float f) override { v *= f; }
	float v;
};

Reference<SpectrumMatParameter> constSpectrum(Spectrum* s)
{
	return Reference<SpectrumMatParameter>(new ConstantSpectrumMatParameter(Reference<Spectrum>(s)));
}

TextureUnit* unit(const std::string& uv_set, unsigned int w = 256, unsigned int h = 64)
{
	// Static, so that it outlives the units constructed with it.
	static RecordingPrintOutput out;
	return new TextureUnit(
	    Reference<Map2D>(new TestMap2D(w, h, true, [](float u, float v) { return Colour3<float>(u * u, v, 0.25f); })),
	    0, 1, 0, uv_set, 1.0f, std::make_unique<UVTexCoordGenerator>(Matrix2<float>(1, 0, 0, 1), Vec2<float>(0, 0)),
	    out);
}
} // namespace

TEST(Binding, UnusedUnitsKeep666AndUsedOnesResolve)
{
	// Unit 0 is read by the albedo, unit 1 by nothing (its set name need not exist), unit 2 by the bump.
	std::vector<TextureUnit*> units = {unit("main"), unit("nowhere"), unit("second")};
	Reference<DisplaceMatParameter> bump(new TextureDisplaceMatParameter(units, 2));
	Reference<Material> mat(new Diffuse(units, Reference<SpectrumMatParameter>(new TextureSpectrumMatParameter(0)),
	                                    bump, {}, {}, {}, 0, false));
	MaterialBinding binding(mat);
	mat->bindUVSets({{"main", 3u}, {"second", 1u}}, binding);
	EXPECT_EQ(binding.uv_set_indices, (std::vector<uint32_t>{3, 666, 1}));

	try
	{
		// The set "nowhere" is missing too, but it belongs to a unit that nothing reads and raises
		// no error. Leaving out "second", which the bump needs, does.
		mat->bindUVSets({{"main", 0u}}, binding);
		FAIL() << "no exception";
	}
	catch(MaterialExcep& e)
	{
		EXPECT_EQ(e.what(), "No such uv set 'second'");
	}

	Reference<Material> plain(new Diffuse({}, {}, {}, {}, {}, {}, 0, false));
	MaterialBinding empty(plain);
	plain->bindUVSets({}, empty);
	EXPECT_TRUE(empty.uv_set_indices.empty());
}

TEST(Binding, NonConstantBaseEmissionIsRejected)
{
	std::vector<TextureUnit*> units = {unit("main")};
	try
	{
		// The constructor itself rejects the texture, before any binding exists.
		Reference<Material> m(new Diffuse(
		    units, {}, {}, {}, Reference<SpectrumMatParameter>(new TextureSpectrumMatParameter(0)), {}, 0, false));
		FAIL() << "no exception";
	}
	catch(MaterialExcep& e)
	{
		EXPECT_EQ(e.what(), "Base emission parameter must be constant, not shader or texture.");
	}
	try
	{
		Material::checkParameterIsNonNull(Reference<ScalarMatParameter>(), "exponent");
		FAIL() << "no exception";
	}
	catch(MaterialExcep& e)
	{
		EXPECT_EQ(e.what(), "Material parameter 'exponent' must be defined.");
	}
}

TEST(Binding, EmissionIsClampedAndScaled)
{
	BsdfHarness::Context c;
	const FullHitInfo hit = BsdfHarness::makeHit(&c.exterior);
	SpectralVector wl;
	for(int i = 0; i < 8; ++i)
		wl[i] = (i % 2 == 0 ? 400.0f : 600.0f) + 10 * i; // the even lanes below 500 nm
	SpectralVector out;
	// Differs from the layer of each material below, so reading 3 afterwards shows that the call
	// wrote it.
	unsigned int layer = 99;

	// Base emission alone: NaN and negative values become 0, in every lane.
	Reference<Material> nan_emitter(new Diffuse(
	    {}, {}, {}, {}, constSpectrum(new ValueSpectrum(std::numeric_limits<float>::quiet_NaN())), {}, 3, false));
	nan_emitter->getEmittedSpectralRadiance(c.thread, hit, *BsdfHarness::bind(nan_emitter), Vec4f(0, 0, 1, 0), wl, out,
	                                        layer);
	EXPECT_EQ(layer, 3u);
	for(int i = 0; i < 8; ++i)
		EXPECT_EQ(out[i], i % 2 == 0 ? 0.0f : 2.0f) << i;
	EXPECT_EQ(nan_emitter->sampleEmissionProb(c.thread, hit, *BsdfHarness::bind(nan_emitter)), 1.0f);

	// Base times emission, each clamped.
	Reference<Material> scaled(new Diffuse({}, {}, {}, {}, constSpectrum(new ValueSpectrum(-1.0f)),
	                                       constSpectrum(new UniformSpectrum(3.0f)), 0, false));
	// Even lanes give max(-1, 0) * 3 = 0 and odd lanes 2 * 3 = 6.
	scaled->getEmittedSpectralRadiance(c.thread, hit, *BsdfHarness::bind(scaled), Vec4f(0, 0, 1, 0), wl, out, layer);
	for(int i = 0; i < 8; ++i)
		EXPECT_EQ(out[i], i % 2 == 0 ? 0.0f : 6.0f) << i;

	// Emission without base emission gives nothing.
	Reference<Material> no_base(new Diffuse({}, {}, {}, {}, {}, constSpectrum(new UniformSpectrum(3.0f)), 0, false));
	// Lane 7 still holds 6 from the previous call, so a 0 shows that the output is written even
	// when nothing is emitted.
	no_base->getEmittedSpectralRadiance(c.thread, hit, *BsdfHarness::bind(no_base), Vec4f(0, 0, 1, 0), wl, out, layer);
	EXPECT_EQ(out[7], 0.0f);
	EXPECT_EQ(no_base->luminanceUpperBound(), 0.0f);
}

TEST(Binding, TextureParametersReadTheirUnit)
{
	std::vector<TextureUnit*> units = {unit("a"), unit("b", 256, 64)};
	TextureDisplaceMatParameter disp(units, 1);
	// Half a texel of the map in unit 1, which is 256 by 64. Both quotients are exact in binary,
	// so the comparison can be exact.
	EXPECT_EQ(disp.getHalfStepU(), (double)(0.5f / 256));
	EXPECT_EQ(disp.getHalfStepV(), (double)(0.5f / 64));
	EXPECT_TRUE(disp.isTextureUsedDirectly(1));
	EXPECT_FALSE(disp.isTextureUsedDirectly(0));

	Reference<Material> mat(new Diffuse(units, {}, {}, {}, {}, {}, 0, false));
	MaterialBinding binding(mat);
	// Filled by hand because this material has no parameter that reads a texture, so bindUVSets()
	// would leave both units at 666.
	binding.uv_set_indices = {0, 0};
	BsdfHarness::Context c;
	FullHitInfo hit = BsdfHarness::makeHit(&c.exterior);
	// Here the map's three channels are each 0.25 (0.5 squared, v and the constant), so the value
	// alone does not tell which one was read. The derivatives do, since only red has slope 1 along
	// u and 0 along v.
	hit.hit_info.sub_elem_coords = Vec2<float>(0.5f, 0.25f);
	const TexCoordEvaluator& uv = BsdfHarness::testTexCoords();

	// Map value u^2: height 0.25, d/du = (0.5 + h)^2 - 0.25) / h, d/dv 0.
	float value, d1, d2;
	disp.getPartialDerivs(c.thread, hit.hit_info, *mat, binding, uv, value, d1, d2);
	EXPECT_EQ(value, 0.25f);
	// With h = 0.5 / 256 the forward difference is 1 + h = 1.00195 and not 1, which the tolerance
	// of 2e-3 only just admits.
	EXPECT_NEAR(d1, 1.0f, 2e-3f);
	EXPECT_EQ(d2, 0.0f);
	EXPECT_EQ(disp.eval(c.thread, hit.hit_info, *mat, binding, uv), 0.25f);

	TextureScalarMatParameter scalar(0);
	EXPECT_EQ(scalar.eval(c.thread, hit, *mat, binding, uv), 0.25f);
	EXPECT_FALSE(scalar.isConstant());

	TextureSpectrumMatParameter spectrum(0);
	SpectralVector wl = SpectralVector::filled(600.0f), out, expected;
	spectrum.eval(c.thread, hit, *mat, binding, Vec4f(0, 0, 1, 0), Vec4f(0, 0, 1, 0), wl, out);
	Spectral::spectralReflectance(Colour3<float>(0.25f, 0.25f, 0.25f), wl, expected);
	EXPECT_EQ(out[0], expected[0]);
}

TEST(Binding, ScalarTexturesReadRawUVs)
{
	// The unit's generator (scale 2, offset 0.1) applies to colours at a hit, not to scalar and bump reads.
	static RecordingPrintOutput out;
	std::vector<TextureUnit*> units = {new TextureUnit(
	    Reference<Map2D>(new TestMap2D(16, 16, true, [](float u, float v) { return Colour3<float>(u, v, 0); })), 0, 1,
	    0, "a", 1.0f, std::make_unique<UVTexCoordGenerator>(Matrix2<float>(2, 0, 0, 2), Vec2<float>(0.1f, 0.1f)), out)};
	Reference<Material> mat(new Diffuse(units, {}, {}, {}, {}, {}, 0, false));
	MaterialBinding binding(mat);
	binding.uv_set_indices = {0};
	BsdfHarness::Context c;
	FullHitInfo hit = BsdfHarness::makeHit(&c.exterior);
	hit.hit_info.sub_elem_coords = Vec2<float>(0.25f, 0.125f);
	EXPECT_EQ(TextureScalarMatParameter(0).eval(c.thread, hit, *mat, binding, BsdfHarness::testTexCoords()), 0.25f);
	// The generator gives 2 * 0.25 + 0.1 = 0.6. A scalar read that went through it would also
	// return 0.6 instead of the raw 0.25 expected above.
	EXPECT_FLOAT_EQ(units[0]->evalColour3(hit, 0).r, 0.6f);
}
