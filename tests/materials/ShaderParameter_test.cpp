/*
 * Builds material parameters from shader source and checks their values, derivatives and error
 * messages. Each test runs once per back end: the fixture sets the shared use_jit flag before the
 * body constructs a parameter, and restores it afterwards. Parameters are then evaluated against a
 * hit and a bound material whose texture stores its own coordinates as colour, so expected results
 * follow directly from the UVs. Build errors surface as exceptions from the constructors, while a
 * runtime error ends the process.
 */
#include "BsdfHarness.h"
#include "TestMap2D.h"
#include "lang/llvm/VMFactory.h"
#include "lang/shaders/ShaderDisplaceMatParameter.h"
#include "lang/shaders/ShaderScalarMatParameter.h"
#include "lang/shaders/ShaderSpectrumMatParameter.h"
#include "lang/shaders/ShaderVolumeParameter.h"
#include "materials/Diffuse.h"
#include "materials/DisplaceMatParameterExcep.h"
#include "materials/ScalarMatParameterExcep.h"
#include "materials/SpectrumMatParameterExcep.h"
#include "materials/TextureUnit.h"
#include "materials/UVTexCoordGenerator.h"
#include "spectral/Spectral.h"
#include "utils/Exception.h"

#include <gtest/gtest.h>

namespace
{
const std::string LIB = std::string(TAVRIN_SOURCE_DIR) + "/Resources";

// Runs every case on the JIT and on the bytecode VM.
class ShaderParameter : public testing::TestWithParam<bool>
{
protected:
	// The VM factory is process-wide, so it is installed once and reused by later tests. The back
	// end must be chosen here because the test bodies compile their shaders in the parameter
	// constructors.
	void SetUp() override
	{
		if(!Lang::VMFactory::instance)
			Lang::VMFactory::install(std::make_unique<Lang::VMFactory>());
		ShaderProgram::use_jit = GetParam();
		testing::internal::CaptureStdout();
	}
	void TearDown() override
	{
		// GoogleTest allows one stdout capture at a time, so it has to end here or the next SetUp
		// would abort.
		testing::internal::GetCapturedStdout();
		ShaderProgram::use_jit = true;
	}
};

// A material with one texture of colour (u, v, 0.5) at (u, v).
Reference<Material> texturedMaterial(RecordingPrintOutput& out)
{
	// The identity matrix and zero offset leave the coordinates unchanged, so a lookup at (0.25,
	// 0.5) yields the colour (0.25, 0.5, 0.5).
	std::vector<TextureUnit*> units = {new TextureUnit(
	    Reference<Map2D>(new TestMap2D(8, 8, true, [](float u, float v) { return Colour3<float>(u, v, 0.5f); })), 0, 1,
	    0, "default", 1, std::make_unique<UVTexCoordGenerator>(Matrix2<float>::identity(), Vec2<float>(0, 0)), out)};
	return Reference<Material>(new Diffuse(units, {}, {}, {}, {}, {}, 0, false));
}
} // namespace

TEST_P(ShaderParameter, ScalarReadsHitPosition)
{
	// With the hit at (1, 5, 3) the result is 1 + 2 * 3 = 7. The 5 is unused, so reading the wrong
	// component would show.
	ShaderScalarMatParameter p("def eval(vec3 pos) real : e0(pos) + 2.0 * e2(pos)", LIB);
	EXPECT_FALSE(p.isConstant());
	EXPECT_FALSE(p.isZero());
	EXPECT_EQ(p.constantEval(), 0.0f);
	BsdfHarness::Context c;
	FullHitInfo hit = BsdfHarness::makeHit(&c.exterior);
	hit.hitpos = Vec4f(1, 5, 3, 1);
	RecordingPrintOutput out;
	Reference<Material> m = texturedMaterial(out);
	MaterialBinding binding(m);
	EXPECT_FLOAT_EQ(p.eval(c.thread, hit, *m, binding, BsdfHarness::testTexCoords()), 7.0f);
}

TEST_P(ShaderParameter, SpectrumPerWavelengthOrColour)
{
	BsdfHarness::Context c;
	FullHitInfo hit = BsdfHarness::makeHit(&c.exterior);
	RecordingPrintOutput out;
	Reference<Material> m = texturedMaterial(out);
	MaterialBinding binding(m);
	SpectralVector wl, values;
	for(int i = 0; i < 8; ++i)
		wl[i] = 400 + 40.0f * i;
	// When both overloads exist, the per-wavelength one wins: 400 nm gives 0.4, whereas the colour
	// overload's 9.0 would stand out.
	ShaderSpectrumMatParameter per_wl("def eval(real w, vec3 pos) real : w * 0.001\n"
	                                  "def eval(vec3 pos) vec3 : vec3(9.0, 9.0, 9.0)",
	                                  LIB);
	per_wl.eval(c.thread, hit, *m, binding, Vec4f(0, 0, 1, 0), Vec4f(0, 0, 1, 0), wl, values);
	for(int i = 0; i < 8; ++i)
		EXPECT_FLOAT_EQ(values[i], wl[i] * 0.001f);
	// A colour from the material's texture at the hit's UV set 0, (0.25, 0.5).
	ShaderSpectrumMatParameter colour("def eval(vec3 pos) vec3 : sample2DTextureVec3(0, getTexCoords(0))", LIB);
	colour.eval(c.thread, hit, *m, binding, Vec4f(0, 0, 1, 0), Vec4f(0, 0, 1, 0), wl, values);
	SpectralVector expected;
	Spectral::spectralReflectance(Colour3<float>(0.25f, 0.5f, 0.5f), wl, expected);
	for(int i = 0; i < 8; ++i)
		EXPECT_NEAR(values[i], expected[i], 1e-6f);
	EXPECT_EQ(colour.luminance(), 0.0f);
}

TEST_P(ShaderParameter, DisplacementAndItsDerivatives)
{
	// At UV (0.25, 0.5) this is 3 * 0.25 + 0.5 = 1.25, with slopes 3 along u and 1 along v.
	ShaderDisplaceMatParameter p("def eval() real : 3.0 * e0(getTexCoords(0)) + e1(getTexCoords(0))", LIB);
	BsdfHarness::Context c;
	RecordingPrintOutput out;
	Reference<Material> m = texturedMaterial(out);
	MaterialBinding binding(m);
	const HitInfo hit(0, Vec2<float>(0.25f, 0.5f));
	float value, d1, d2;
	p.getPartialDerivs(c.thread, hit, *m, binding, BsdfHarness::testTexCoords(), value, d1, d2);
	EXPECT_FLOAT_EQ(value, 1.25f);
	EXPECT_NEAR(d1, 3.0f, 1e-2f);
	EXPECT_NEAR(d2, 1.0f, 1e-2f);
}

TEST_P(ShaderParameter, VolumeColourAsReflectance)
{
	// The last argument alone decides isNearlyUniform, which returns its opposite. The source is
	// not analysed for it: both shaders here vary with position.
	ShaderVolumeParameter p("def eval(vec3 pos) vec3 : vec3(e0(pos), 0.5, 0.25)", LIB, false);
	EXPECT_TRUE(p.isNearlyUniform());
	EXPECT_FALSE(p.isHomogeneous());
	EXPECT_FALSE(ShaderVolumeParameter("def eval(vec3 pos) vec3 : pos", LIB, true).isNearlyUniform());
	BsdfHarness::Context c;
	const SpectralVector wl = SpectralVector::filled(550);
	SpectralVector values, expected;
	p.eval(c.thread, Vec4f(0.75f, 0, 0, 1), wl, values);
	Spectral::spectralReflectance(Colour3<float>(0.75f, 0.5f, 0.25f), wl, expected);
	EXPECT_NEAR(values[0], expected[0], 1e-6f);
}

TEST_P(ShaderParameter, BuildErrorsKeepTheCompilerMessage)
{
	// FAIL() needs a function returning void, so this helper hands the message back for comparison
	// instead. An exception of another type escapes and fails the test.
	auto scalar_error = [](const std::string& text) -> std::string
	{
		try
		{
			ShaderScalarMatParameter p(text, LIB);
		}
		catch(ScalarMatParameterExcep& e)
		{
			return e.what();
		}
		return "";
	};
	EXPECT_EQ(scalar_error("def f(vec3 pos) real : 1.0"), "Couldn't find function eval(vec3)");
	EXPECT_EQ(scalar_error("def eval(vec3 pos) vec3 : pos"), "function eval(vec3) must return real.");
	// rfind with position 0 is a prefix test, so whatever the compiler appends after the signature
	// is not pinned down.
	EXPECT_EQ(scalar_error("def eval(vec3 pos) real : sin(1)").rfind("Builder: no function with signature sin(int)", 0),
	          0u);
	try
	{
		ShaderDisplaceMatParameter p("def eval() vec3 : vec3(1.0, 1.0, 1.0)", LIB);
		FAIL();
	}
	catch(DisplaceMatParameterExcep& e)
	{
		EXPECT_EQ(e.what(), "function eval() must return real.");
	}
	try
	{
		ShaderSpectrumMatParameter p("def g() real : 1.0", LIB);
		FAIL();
	}
	catch(SpectrumMatParameterExcep& e)
	{
		EXPECT_EQ(e.what(), "Couldn't find function eval(real, vec3)");
	}
	try
	{
		ShaderVolumeParameter p("def eval(vec3 pos) real : 1.0", LIB, false);
		FAIL();
	}
	catch(Tavrin::Exception& e)
	{
		EXPECT_EQ(e.what(), "function eval(vec3) must return vec3.");
	}
}

TEST_P(ShaderParameter, RuntimeErrorIsFatalWithItsMessage)
{
	// The threadsafe style re-executes the test binary for the child process instead of continuing
	// from a plain fork.
	testing::GTEST_FLAG(death_test_style) = "threadsafe";
	RecordingPrintOutput out;
	Reference<Material> m = texturedMaterial(out);
	// The material has one texture, so index 5 is out of range. The shader still builds, and the
	// error appears only when eval runs in the child, whose stderr is matched.
	ShaderScalarMatParameter p("def eval(vec3 pos) real : e0(sample2DTextureVec3(5, vec2(0.0, 0.0)))", LIB);
	EXPECT_EXIT(
	    {
		    BsdfHarness::Context c;
		    const FullHitInfo hit = BsdfHarness::makeHit(&c.exterior);
		    MaterialBinding binding(m);
		    p.eval(c.thread, hit, *m, binding, BsdfHarness::testTexCoords());
	    },
	    testing::ExitedWithCode(1), "Fatal Error: Shader runtime error: No texture with index 5");
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ShaderParameter, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "JIT" : "VM"; });
