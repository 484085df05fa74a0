/*
 * Checks how a texture lookup becomes a material value and how picture files are loaded. Most
 * tests build a TextureUnit over a computed map, whose value at (u, v) is known, and compare its
 * remap or its generated coordinates with the formula written out. The spherical generators are
 * called directly, and the texture server reads real files from a scratch folder. The unit's
 * warnings go to a recording sink, while the server's are captured from standard output.
 */
#include "TestMap2D.h"
#include "geometry/FullHitInfo.h"
#include "geometry/TexCoordEvaluator.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"
#include "materials/SphericalEnvTexCoordGenerator.h"
#include "materials/SphericalTexCoordGenerator.h"
#include "materials/TextureServer.h"
#include "materials/TextureServerExcep.h"
#include "materials/TextureUnit.h"
#include "materials/UVTexCoordGenerator.h"
#include "tests/utils/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

namespace
{
std::unique_ptr<TexCoordGenerator> identityUV()
{
	return std::make_unique<UVTexCoordGenerator>(Matrix2<float>(1, 0, 0, 1), Vec2<float>(0, 0));
}

// Passing false makes the map count as high dynamic range, for which the unit forces the exponent
// to 1.
Reference<Map2D> valueMap(bool ldr = true)
{
	// Value = u, so evalScalar((v, *)) remaps v.
	return Reference<Map2D>(new TestMap2D(256, 128, ldr, [](float u, float v) { return Colour3<float>(u, v, 0.5f); }));
}

Matrix3<float> identity3()
{
	Matrix3<float> m;
	// In a row of nine elements the diagonal sits at indices 0, 4 and 8, the multiples of 4.
	for(int i = 0; i < 9; ++i)
		m.e[i] = (i % 4 == 0) ? 1.0f : 0.0f;
	return m;
}

struct TextureFolder
{
	// Must stay declared before path, since members are initialised in that order and path is
	// built from it.
	TempDir scratch;
	const std::filesystem::path path{scratch.path};
	std::string file(const std::string& name) const { return (path / name).string(); }
};
} // namespace

TEST(Texture, RemapWithExponentOne)
{
	RecordingPrintOutput out;
	TextureUnit unit(valueMap(), 0, 1, 0, "default", 1.0f, identityUV(), out);
	// Values outside [0, 1] pass unchanged.
	for(float v : {-2.0f, 0.0f, 0.3f, 1.0f, 7.5f})
		EXPECT_EQ(unit.applyEquation(v), v);
	TextureUnit quad(valueMap(), 2, 3, 4, "default", 1.0f, identityUV(), out);
	// The remap is a*v*v + b*v + c: with 2, 3 and 4 at v = 0.5 it gives 0.5 + 1.5 + 4 = 6.
	EXPECT_FLOAT_EQ(quad.applyEquation(0.5f), 2 * 0.25f + 1.5f + 4);
	EXPECT_TRUE(out.lines.empty());
}

TEST(Texture, RemapWithExponentTable)
{
	RecordingPrintOutput out;
	TextureUnit unit(valueMap(), 0, 1, 0, "default", 2.2f, identityUV(), out);
	// 0.5 falls exactly on entry 128 of a table with steps of 1/256, so no interpolation enters
	// and the comparison can be exact. The power is taken in double and then rounded to float,
	// since another rounding could differ in the last bit.
	EXPECT_EQ(unit.applyEquation(0.5f), (float)std::pow((double)(128 * 0.00390625f), (double)2.2f));
	TextureUnit abc(valueMap(), 0.5f, 0.25f, 0.125f, "default", 2.2f, identityUV(), out);
	// 1 to any power is 1, so the result is the plain sum 0.875. The input 5 must give the same,
	// as inputs above 1 are clamped.
	EXPECT_EQ(abc.applyEquation(1.0f), 0.5f + 0.25f + 0.125f);
	EXPECT_EQ(abc.applyEquation(5.0f), 0.5f + 0.25f + 0.125f);
	// Negative inputs and NaN end at the value for 0, where only the constant term is left.
	EXPECT_EQ(abc.applyEquation(-1.0f / 256), 0.125f);
	EXPECT_EQ(abc.applyEquation(-3.0f), 0.125f);
	EXPECT_EQ(abc.applyEquation(std::numeric_limits<float>::quiet_NaN()), 0.125f);
	// Between entries: linear interpolation of the table.
	const float x = 0.3f * 256, f = x - (int)x;
	// 0.3 * 256 = 76.8, so entry 76 weighs about 0.2 and entry 77 about 0.8.
	const float expect = (1 - f) * (float)std::pow((double)((int)x * 0.00390625f), (double)2.2f) +
	                     f * (float)std::pow((double)(((int)x + 1) * 0.00390625f), (double)2.2f);
	EXPECT_FLOAT_EQ(unit.applyEquation(0.3f), expect);
}

TEST(Texture, HdrForcesExponentOneWithWarning)
{
	RecordingPrintOutput out;
	TextureUnit unit(valueMap(false), 0, 1, 0, "default", 2.2f, identityUV(), out);
	// An assertion that ends the test, because the next check indexes into lines.
	ASSERT_EQ(out.lines.size(), 1u);
	EXPECT_EQ(out.lines[0],
	          "WARNING: High dynamic range textures must have gamma (exponent) = 1, forcing exponent to 1");
	EXPECT_EQ(unit.getExponent(), 1.0f);
	// With the exponent at 1 the input is not clamped as it is with the table, so 3 comes back
	// whole.
	EXPECT_EQ(unit.applyEquation(3.0f), 3.0f);
	// An exponent that is already 1 needs no forcing, so the number of lines must not grow.
	TextureUnit hdr_linear(valueMap(false), 0, 1, 0, "default", 1.0f, identityUV(), out);
	EXPECT_EQ(out.lines.size(), 1u);
}

TEST(Texture, EvalColourAtHitAppliesGenerator)
{
	RecordingPrintOutput out;
	class UV final : public TexCoordEvaluator
	{
	public:
		Vec2<float> getTexCoords(const HitInfo&, unsigned int set) const override
		{
			// Only set 1 gives the expected coordinates; reading another set would show up as
			// results built from 0.9.
			return set == 1 ? Vec2<float>(0.1f, 0.2f) : Vec2<float>(0.9f, 0.9f);
		}
		unsigned int getNumTexCoordSets() const override { return 2; }
		void getUVPartialDerivs(const HitInfo&, unsigned int, float&, float&, float&, float&) const override {}
	} uv;
	TextureUnit unit(valueMap(), 0, 1, 0, "default", 1.0f,
	                 std::make_unique<UVTexCoordGenerator>(Matrix2<float>(2, 0, 0, 3), Vec2<float>(0.5f, 0.25f)), out);
	FullHitInfo hit;
	hit.hitpos = Vec4f(1, 2, 3, 1);
	hit.hit_info = HitInfo(0, Vec2<float>(0, 0));
	hit.tex_coords = &uv;
	const Colour3<float> c = unit.evalColour3(hit, 1);
	// The matrix scales before the offset is added: (0.1, 0.2) becomes (0.7, 0.85), which the map
	// hands back as red and green.
	EXPECT_FLOAT_EQ(c.r, 2 * 0.1f + 0.5f);
	EXPECT_FLOAT_EQ(c.g, 3 * 0.2f + 0.25f);
}

TEST(Texture, SphericalGenerators)
{
	const SphericalTexCoordGenerator sph(identity3());
	// The zero vector has no direction, so a fixed (0, 0) is expected instead of the NaN that
	// normalising it would give.
	const Vec2<float> origin = sph.genTexCoords(Vec3<double>(0, 0, 0), Vec2<float>(5, 5));
	EXPECT_EQ(origin.x, 0.0f);
	EXPECT_EQ(origin.y, 0.0f);
	const Vec2<float> px = sph.genTexCoords(Vec3<double>(2, 0, 0), Vec2<float>(0, 0));
	EXPECT_EQ(px.x, 0.0f);
	// Negative zero compares equal to zero, so the sign needs a check of its own.
	EXPECT_TRUE(std::signbit(px.x));
	EXPECT_FLOAT_EQ(px.y, -0.5f);
	const SphericalEnvTexCoordGenerator env(identity3());
	const Vec2<float> centre = env.genTexCoords(Vec3<double>(0, 3, 0), Vec2<float>(0, 0));
	EXPECT_EQ(centre.x, 0.5f);
	EXPECT_EQ(centre.y, 0.5f);
	// Sideways directions land on the circle of radius 0.25 around the centre.
	const Vec2<float> side = env.genTexCoords(Vec3<double>(1, 0, 0), Vec2<float>(0, 0));
	EXPECT_NEAR(side.x, 0.75f, 1e-6f);
	EXPECT_NEAR(side.y, 0.5f, 1e-6f);
	float a, b, c, d;
	env.getPartialDerivs(a, b, c, d);
	EXPECT_EQ(a, 1.0f);
	EXPECT_EQ(b, 0.0f);
	EXPECT_EQ(d, 1.0f);
}

TEST(Texture, ServerSharesMapsPerPathAndReportsFailures)
{
	TextureFolder dir;
	const std::string good = dir.file("white.float");
	{
		// The inner block closes the stream, so the pixels are on disk before the server opens the
		// file.
		std::ofstream f(good, std::ios::binary);
		// Twelve floats are 2 x 2 pixels of three channels. Nothing else is written, so the width
		// of 2 checked below has to come from the file's length.
		const float px[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
		f.write((const char*)px, sizeof(px));
	}
	const std::string bad = dir.file("broken.float");
	{
		std::ofstream f(bad, std::ios::binary);
		f << "not a picture";
	}
	TextureServer server;
	const Reference<Map2D> a = server.getTexForPath(good);
	// The reference a keeps the first map alive, so equal pointers mean the same object and not
	// reused memory.
	EXPECT_EQ(a.getPointer(), server.getTexForPath(good).getPointer());
	EXPECT_EQ(a->getWidth(), 2u);
	// Another spelling of the same file is another entry.
	EXPECT_NE(a.getPointer(), server.getTexForPath(dir.path.string() + "/./white.float").getPointer());

	try
	{
		server.getTexForPath(dir.file("missing.png"));
		FAIL() << "no exception";
	}
	catch(TextureServerExcep& e)
	{
		EXPECT_EQ(e.what(), "Could not find file '" + dir.file("missing.png") + "'");
	}
	// Capture has to start before the failing call and end before the checks that print on
	// failure.
	testing::internal::CaptureStdout();
	std::string message = "no exception";
	try
	{
		server.getTexForPath(bad);
	}
	catch(TextureServerExcep& e)
	{
		message = e.what();
	}
	const std::string printed = testing::internal::GetCapturedStdout();
	// The decoder's own message, unchanged.
	std::string decoder_message;
	try
	{
		// Decoding the same file directly yields the reference text, so the test need not spell
		// out the decoder's wording.
		ImFormatDecoder::decodeImage(bad);
	}
	catch(ImFormatExcep& e)
	{
		decoder_message = e.what();
	}
	// Two empty strings would compare equal and prove nothing.
	EXPECT_FALSE(decoder_message.empty());
	EXPECT_EQ(message, decoder_message);
	EXPECT_NE(printed.find("Warning: failed to decode texture '" + bad + "'."), std::string::npos) << printed;
}
