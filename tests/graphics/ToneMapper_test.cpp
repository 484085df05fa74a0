/*
 * Runs small hand-made pictures through the linear, Reinhard and camera tone mappers and compares
 * the result with the formula or curve value worked out in the test. Linear and Reinhard mappers
 * are built from numbers alone, while a camera mapper also loads a response curve, so its tests
 * write a curve file into a scratch folder before constructing it. Malformed curves must end in a
 * ToneMapperExcep with an exact message, and toXML text must parse back into a mapper with equal
 * settings.
 */
#include "GraphicsTestUtils.h"

#include "graphics/CameraToneMapper.h"
#include "graphics/Image.h"
#include "graphics/LinearToneMapper.h"
#include "graphics/ReinhardToneMapper.h"
#include "graphics/ToneMapperExcep.h"
#include "utils/MTwister.h"
#include "utils/Reference.h"
#include "utils/TinyXmlWrapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace
{

Image constantImage(unsigned int w, unsigned int h, const Colour3<float>& c)
{
	Image img(w, h);
	for(size_t i = 0; i < img.numPixels(); ++i)
		img.getPixel(i) = c;
	return img;
}

// Parses a toXML text the way the scene loader and the GUI read it: the single child of
// `tonemapping`, and every field as text.
const TiXmlElement& parseToneMapping(TiXmlDocument& doc, const std::string& xml, const std::string& kind)
{
	// The returned element lives inside doc, so the caller has to keep doc alive for as long as it
	// uses the reference.
	doc.Parse(xml.c_str());
	EXPECT_FALSE(doc.Error()) << xml;
	const TiXmlElement* root = doc.RootElement();
	EXPECT_TRUE(root && std::string(root->Value()) == "tonemapping");
	const TiXmlElement* child = root->FirstChildElement();
	EXPECT_TRUE(child && std::string(child->Value()) == kind);
	EXPECT_EQ(child->NextSiblingElement(), nullptr);
	return *child;
}

void writeText(const std::string& path, const std::string& text)
{
	// Binary mode keeps the line ends exactly as given, including a lone CR or a CRLF. The stream
	// closes on return, so the text is on file before a mapper opens it.
	std::ofstream f(path, std::ios::binary);
	f << text;
}

} // namespace

TEST(ToneMapper, LinearOnKnownInputs)
{
	const LinearToneMapper mapper(2.f);
	// With scale 2 these cover both clamps: -1 is raised to 0, 0.1 becomes 0.2^(1/2.2), about
	// 0.48, 0.5 lands exactly on 1, and 10 becomes 20 and is cut to 1 after the power.
	const float inputs[] = {-1.f, 0.f, 0.1f, 0.5f, 10.f};
	Image in(5, 1);
	for(unsigned int i = 0; i < 5; ++i)
		in.setPixel(i, 0, Colour3<float>(inputs[i], inputs[i] * 0.5f, 0.f));
	Image out;
	mapper.toneMapImage(Matrix3<float>::identity(), in, out);
	ASSERT_EQ(out.getWidth(), 5u);
	ASSERT_EQ(out.getHeight(), 1u);
	for(unsigned int i = 0; i < 5; ++i)
	{
		const float c = inputs[i];
		// The comparison is exact, so the mapper must round as this single-precision expression
		// does; reordering its clamp, scale and power can fail here.
		EXPECT_EQ(out.getPixel(i, 0).r, std::min(1.f, std::pow(std::max(0.f, c) * 2.f, 1.f / 2.2f))) << c;
		EXPECT_EQ(out.getPixel(i, 0).g, std::min(1.f, std::pow(std::max(0.f, c * 0.5f) * 2.f, 1.f / 2.2f))) << c;
	}
	EXPECT_EQ(out.getPixel(4, 0).r, 1.f);
	EXPECT_EQ(out.getPixel(0, 0).r, 0.f);
}

TEST(ToneMapper, MatrixIsAppliedBeforeTheCurve)
{
	// Swaps X and Z, doubles Y.
	const Matrix3<float> m(0, 0, 1, 0, 2, 0, 1, 0, 0);
	Image in = constantImage(2, 2, Colour3<float>(0.1f, 0.2f, 0.3f));
	Image out;
	LinearToneMapper(1.f).toneMapImage(m, in, out);
	// The matrix turns (0.1, 0.2, 0.3) into (0.3, 0.4, 0.1). Applied after the curve instead, it
	// would give a green of 2 * 0.2^(1/2.2), about 0.96, where 0.4^(1/2.2) is about 0.66.
	EXPECT_FLOAT_EQ(out.getPixel(1, 1).r, std::pow(0.3f, 1.f / 2.2f));
	EXPECT_FLOAT_EQ(out.getPixel(1, 1).g, std::pow(0.4f, 1.f / 2.2f));
	EXPECT_FLOAT_EQ(out.getPixel(1, 1).b, std::pow(0.1f, 1.f / 2.2f));
}

TEST(ToneMapper, ReinhardOnKnownInputs)
{
	const float pre = 0.5f, post = 1.2f, burn = 3.f;
	const ReinhardToneMapper mapper(pre, post, burn);
	// A grey picture is at its own mean luminance: L = pre_scale everywhere.
	Image out;
	mapper.toneMapImage(Matrix3<float>::identity(), constantImage(3, 2, Colour3<float>(7.f)), out);
	// The input level 7 cancels out against the mean. Here ld = 0.5 * (1 + 0.5 / 9) / 1.5, about
	// 0.352; times post 1.2 that is 0.422, and about 0.676 after the 1/2.2 power.
	const float ld = pre * (1 + pre / (burn * burn)) / (1 + pre);
	for(size_t i = 0; i < out.numPixels(); ++i)
	{
		EXPECT_NEAR(out.getPixel(i).r, std::pow(ld * post, 1.f / 2.2f), 1e-5f);
		EXPECT_NEAR(out.getPixel(i).b, out.getPixel(i).r, 1e-6f);
	}

	// Hue is kept, brighter pixels stay brighter, and output stays in [0, 1].
	Image in(3, 1);
	in.setPixel(0, 0, Colour3<float>(0.f, 0.f, 0.f));
	in.setPixel(1, 0, Colour3<float>(0.2f, 0.1f, 0.05f));
	in.setPixel(2, 0, Colour3<float>(40.f, 20.f, 10.f));
	ReinhardToneMapper(1.f, 1.f, 10.f).toneMapImage(Matrix3<float>::identity(), in, out);
	EXPECT_EQ(out.getPixel(0, 0).r, 0.f);
	EXPECT_LT(out.getPixel(1, 0).g, out.getPixel(2, 0).g);
	// Red is twice green on input, and the power turns that ratio into 2^(1/2.2), about 1.37. This
	// holds only while neither channel is clipped at 1, as in this dim pixel.
	EXPECT_NEAR(out.getPixel(1, 0).r / out.getPixel(1, 0).g, std::pow(2.f, 1.f / 2.2f), 1e-4f);
	for(size_t i = 0; i < 3; ++i)
		EXPECT_LE(out.getPixel(i).r, 1.f);

	// A black picture stays black instead of dividing by zero.
	ReinhardToneMapper(1.f, 1.f, 10.f)
	    .toneMapImage(Matrix3<float>::identity(), constantImage(2, 2, Colour3<float>(0.f)), out);
	EXPECT_EQ(out.getPixel(0).r, 0.f);

	// burn squared is a divisor in the curve, so zero is refused by the constructor, before a
	// picture is seen.
	EXPECT_THROW(ReinhardToneMapper(1.f, 1.f, 0.f), ToneMapperExcep);
}

TEST(ToneMapper, CameraFollowsItsResponseCurve)
{
	graphics_test::ScratchDir dir;
	// R follows E, G is E / 2, B is constant 0.25.
	writeText(dir.path("lin.txt"), "# test curve\n\n0 0 0 0.25\n  0.5 0.5 0.25 0.25\r\n1 1 0.5 0.25\n");
	// The curve text mixes a comment, a blank line, leading spaces and a CRLF line end, and
	// loading has to accept them all.
	const CameraToneMapper mapper(1.0, 50.0, dir.path("lin.txt")); // exposure 2^1 * 50 / 100 = 1
	Image in(4, 1);
	const float vals[] = {-1.f, 0.2f, 0.7f, 5.f};
	for(unsigned int i = 0; i < 4; ++i)
		in.setPixel(i, 0, Colour3<float>(vals[i]));
	Image out;
	mapper.toneMapImage(Matrix3<float>::identity(), in, out);
	for(unsigned int i = 0; i < 4; ++i)
	{
		// Exposed values outside the curve take its end values: -1 reads as 0 and 5 as 1. The
		// curve value is the output itself, with no 1/2.2 power after it, so 0.7 gives red 0.7 and
		// green 0.35.
		const float e = std::min(1.f, std::max(0.f, vals[i]));
		EXPECT_NEAR(out.getPixel(i, 0).r, e, 2e-3f) << vals[i];
		EXPECT_NEAR(out.getPixel(i, 0).g, e / 2, 2e-3f) << vals[i];
		EXPECT_NEAR(out.getPixel(i, 0).b, 0.25f, 1e-6f) << vals[i];
	}

	// ev_adjust -1 halves the exposure.
	const CameraToneMapper darker(0.0, 50.0, dir.path("lin.txt"));
	darker.toneMapImage(Matrix3<float>::identity(), in, out);
	// The exposure is now 2^0 * 50 / 100 = 0.5, so the input 0.7 is looked up at 0.35.
	EXPECT_NEAR(out.getPixel(2, 0).r, 0.35f, 2e-3f);
}

TEST(ToneMapper, ShippedResponseCurvesLoad)
{
	for(const char* name : {"dscs315.txt", "soft_film.txt"})
	{
		SCOPED_TRACE(name);
		const std::string path = std::string(TAVRIN_SOURCE_DIR) + "/Resources/data/camera_response_functions/" + name;
		const CameraResponse response(path);
		EXPECT_EQ(response.getMinE(), 0.f);
		EXPECT_EQ(response.getMaxE(), 1.f);
		for(unsigned int k = 0; k < 3; ++k)
		{
			EXPECT_NEAR(response.eval(k, 0.f), 0.f, 1e-6f);
			EXPECT_NEAR(response.eval(k, 1.f), 1.f, 1e-6f);
			// Starts below the range of the curve so that the first comparison passes. Over steps
			// of 0.01 the response may stay level but must not fall.
			float last = -1;
			for(int i = 0; i <= 100; ++i)
			{
				const float v = response.eval(k, i / 100.f);
				EXPECT_GE(v, last);
				last = v;
			}
		}
	}
}

TEST(ToneMapper, BadResponseFilesAreRefused)
{
	graphics_test::ScratchDir dir;
	const std::string missing = dir.path("missing.txt");
	try
	{
		// The constructor loads the curve, so a temporary is enough; FAIL is reached only when
		// nothing was thrown.
		CameraToneMapper(0, 100, missing);
		FAIL();
	}
	catch(const ToneMapperExcep& e)
	{
		EXPECT_EQ(e.what(), "Failed to open file '" + missing + "' for reading.");
	}

	// text is the whole content of the file and reason is the end of the message, after the prefix
	// that names the path.
	struct Case
	{
		const char* text;
		const char* reason;
	};
	// Line numbers in the reasons count from 1. Comment lines do not count as data, and an E equal
	// to the one before it is refused just like a smaller one.
	const Case cases[] = {
	    {"", "at least 2 data lines are needed."},
	    {"# only a comment\n0 0 0 0\n", "at least 2 data lines are needed."},
	    {"0 0 0 0\n0.5 0.5 0.5\n", "expected four numbers E R G B (line 2)."},
	    {"0 0 0 0\n0.5 0.5 0.5 abc\n", "expected four numbers E R G B (line 2)."},
	    {"0 0 0 0\n0.5 0.5 0.5 0.5 0.5\n", "unexpected text after four numbers (line 2)."},
	    {"0 0 0 0\n0.5 1.5 0.5 0.5\n", "value outside [0, 1] (line 2)."},
	    {"0 0 0 0\n-0.5 0 0 0\n", "value outside [0, 1] (line 2)."},
	    {"0.5 0 0 0\n0.5 1 1 1\n", "E values must be strictly increasing (line 2)."},
	};
	for(const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		const std::string path = dir.path("bad.txt");
		// Opening the stream truncates the file, so nothing of the previous case is left in the
		// shared path.
		writeText(path, c.text);
		try
		{
			CameraToneMapper(0, 100, path);
			FAIL();
		}
		catch(const ToneMapperExcep& e)
		{
			EXPECT_EQ(e.what(), "Invalid response function file '" + path + "': " + c.reason);
		}
	}
}

TEST(ToneMapper, ToXMLParsesBackToTheSameMapper)
{
	{
		TiXmlDocument doc;
		const std::string xml = LinearToneMapper(2.5f).toXML();
		EXPECT_EQ(xml, "<tonemapping><linear><scale>2.500000</scale></linear></tonemapping>");
		const TiXmlElement& e = parseToneMapping(doc, xml, "linear");
		// Six decimals hold 2.5 exactly, so the rebuilt mapper prints the same text; a scale of
		// 1/3 would come back as 0.333333.
		EXPECT_EQ(LinearToneMapper(std::stof(TinyXmlWrapper::textChild(e, "scale"))).toXML(), xml);
	}
	{
		TiXmlDocument doc;
		const ReinhardToneMapper r(0.25f, 1.5f, 6.f);
		const std::string xml = r.toXML();
		EXPECT_EQ(xml, "<tonemapping><reinhard><pre_scale>0.250000</pre_scale><post_scale>1.500000</post_scale>"
		               "<burn>6.000000</burn></reinhard></tonemapping>");
		const TiXmlElement& e = parseToneMapping(doc, xml, "reinhard");
		const ReinhardToneMapper back(std::stof(TinyXmlWrapper::textChild(e, "pre_scale")),
		                              std::stof(TinyXmlWrapper::textChild(e, "post_scale")),
		                              std::stof(TinyXmlWrapper::textChild(e, "burn")));
		EXPECT_EQ(back.getPreScale(), r.getPreScale());
		EXPECT_EQ(back.getPostScale(), r.getPostScale());
		EXPECT_EQ(back.getBurn(), r.getBurn());
	}
	{
		graphics_test::ScratchDir dir;
		writeText(dir.path("c.txt"), "0 0 0 0\n1 1 1 1\n");
		// The scene's own path, with characters that need escaping.
		const std::string scene_path = "curves/a&b<c>.txt";
		// The curve is loaded from the third argument, while toXML must write the fourth, for
		// which no file is created here.
		const CameraToneMapper c(-1.5, 200, dir.path("c.txt"), scene_path);
		const std::string xml = c.toXML();
		EXPECT_EQ(xml, "<tonemapping><camera><ev_adjust>-1.500000</ev_adjust><film_iso>200.000000</film_iso>"
		               "<response_function_path>curves/a&amp;b&lt;c&gt;.txt</response_function_path></camera>"
		               "</tonemapping>");
		TiXmlDocument doc;
		const TiXmlElement& e = parseToneMapping(doc, xml, "camera");
		EXPECT_EQ(std::stod(TinyXmlWrapper::textChild(e, "ev_adjust")), c.getEVAdjust());
		EXPECT_EQ(std::stod(TinyXmlWrapper::textChild(e, "film_iso")), c.getFilmISO());
		// Reading the text back has to undo the escaping, so &amp; is a plain ampersand again.
		EXPECT_EQ(TinyXmlWrapper::textChild(e, "response_function_path"), scene_path);
	}
}

TEST(ToneMapper, RandomResponseFilesLoadOrFailCleanly)
{
	graphics_test::ScratchDir dir;
	const std::string path = dir.path("r.txt");
	const char alphabet[] = "0123456789.-+eE# \n\r\tx";
	// The fixed seed gives the same 150 texts on each run, so a failure can be repeated.
	MTwister rng(3);
	int loaded = 0;
	for(int i = 0; i < 150; ++i)
	{
		// Odd rounds begin with a valid row, which takes the parser past the first data line; even
		// rounds are random from the first character.
		std::string text = i % 2 ? "0 0 0 0\n" : "";
		const unsigned int len = rng.genrand_int32() % 60;
		// The -1 leaves out the terminating zero of the alphabet string.
		for(unsigned int k = 0; k < len; ++k)
			text += alphabet[rng.genrand_int32() % (sizeof(alphabet) - 1)];
		writeText(path, text);
		try
		{
			const CameraResponse r(path);
			// A curve that loads has at least two rows with rising E, so its range cannot be
			// empty.
			EXPECT_LT(r.getMinE(), r.getMaxE());
			++loaded;
		}
		catch(const ToneMapperExcep& e)
		{
			// rfind from position 0 matches only at the start, so the message must begin with this
			// prefix. An exception of another type is not caught and fails the test.
			EXPECT_EQ(e.what().rfind("Invalid response function file '" + path + "': ", 0), 0u) << e.what();
		}
	}
	EXPECT_LT(loaded, 150);
}
