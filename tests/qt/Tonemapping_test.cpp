/*
 * Checks how tone mapping settings are turned into XML and read back. Writing emits only the
 * element of the current method, whereas reading keeps the values of every method element present
 * and then settles on one method. Malformed input is reported by an exception that carries the
 * position.
 */
#include "qt/Tonemapping.h"
#include "scene_model/TavrinSceneParseUtils.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <tinyxml.h>

namespace
{
// The document is destroyed on return, so the result must hold its own copies of the values. A bad
// child element makes the constructor throw through this helper.
Gui::Tonemapping read(const std::string& xml)
{
	TiXmlDocument doc;
	doc.Parse(xml.c_str());
	EXPECT_FALSE(doc.Error()) << xml;
	return Gui::Tonemapping(*doc.RootElement());
}
} // namespace

TEST(Tonemapping, DefaultsAndFragments)
{
	const Gui::Tonemapping d;
	EXPECT_EQ("<tonemapping><linear><scale>1.000000</scale></linear></tonemapping>", d.toXMLString());
	EXPECT_EQ("data/camera_response_functions/dscs315.txt", d.response_function_path);

	Gui::Tonemapping t;
	// Method 0 writes linear, 1 camera and 2 reinhard; a number outside these, such as 7 below,
	// gives an empty root element.
	t.method = 2;
	EXPECT_EQ("<tonemapping><reinhard><pre_scale>4.000000</pre_scale><post_scale>1.000000</post_scale>"
	          "<burn>6.000000</burn></reinhard></tonemapping>",
	          t.toXMLString());
	t.method = 1;
	t.ev_adjust = 0.1f;
	EXPECT_EQ("<tonemapping><camera><ev_adjust>0.100000</ev_adjust><film_iso>200.000000</film_iso>"
	          "<response_function_path>data/camera_response_functions/dscs315.txt</response_function_path>"
	          "</camera></tonemapping>",
	          t.toXMLString());
	t.method = 7;
	EXPECT_EQ("<tonemapping></tonemapping>", t.toXMLString());
	t.method = 0;
	t.scale = 1234.5678f;
	// The nearest float to 1234.5678 is about 1234.567749, so the stored value is what gets
	// printed.
	EXPECT_EQ("<tonemapping><linear><scale>1234.567749</scale></linear></tonemapping>", t.toXMLString());
	// Scales that six decimals would write as 0 (a black picture) keep their digits; huge ones are exact.
	for(const float scale : {1e-7f, 3.25e-12f, 2e14f, 3e38f})
	{
		t.scale = scale;
		const std::string xml = t.toXMLString();
		// Skips the 7 characters of the opening tag; strtod then stops at the closing one. Casting
		// back to float demands an exact round trip.
		const size_t at = xml.find("<scale>") + 7;
		EXPECT_EQ(scale, (float)std::strtod(xml.c_str() + at, nullptr)) << xml;
	}
}

TEST(Tonemapping, ReadingPicksLastMethodAndKeepsAllValues)
{
	const Gui::Tonemapping none = read("<tonemapping/>");
	EXPECT_EQ(0, none.method);
	EXPECT_EQ(1.0f, none.scale);

	const Gui::Tonemapping both =
	    read("<tonemapping><camera><response_function_path>a.txt</response_function_path><ev_adjust>-2</ev_adjust>"
	         "<film_iso> 400 </film_iso></camera><linear><scale>3.5</scale></linear></tonemapping>");
	// Camera wins although linear comes later in the text, so the choice does not follow document
	// order. The linear scale of 3.5 is kept all the same, and the spaces around 400 are accepted.
	EXPECT_EQ(1, both.method);
	EXPECT_EQ(3.5f, both.scale);
	EXPECT_EQ("a.txt", both.response_function_path);
	EXPECT_EQ(-2.0f, both.ev_adjust);
	EXPECT_EQ(400.0f, both.film_iso);

	const Gui::Tonemapping r =
	    read("<tonemapping><reinhard><pre_scale>2</pre_scale><post_scale>3</post_scale><burn>5</burn></reinhard>"
	         "</tonemapping>");
	EXPECT_EQ(2, r.method);
	EXPECT_EQ(2.0f, r.pre_scale);
	EXPECT_EQ(3.0f, r.post_scale);
	EXPECT_EQ(5.0f, r.burn);
}

TEST(Tonemapping, MalformedChildThrowsWithPosition)
{
	// In turn: a missing post_scale, a number with trailing text, and a missing
	// response_function_path.
	const char* cases[] = {
	    "<tonemapping><reinhard><pre_scale>2</pre_scale></reinhard></tonemapping>",
	    "<tonemapping><linear><scale>1x</scale></linear></tonemapping>",
	    "<tonemapping><camera><ev_adjust>1</ev_adjust><film_iso>1</film_iso></camera></tonemapping>",
	};
	for(const char* xml : cases)
	{
		try
		{
			read(xml);
			// Without this, a case that fails to throw would pass unnoticed.
			ADD_FAILURE() << "no exception for " << xml;
		}
		catch(const Tavrin::TavrinSceneParseUtilsExcep& e)
		{
			EXPECT_NE(std::string::npos, e.what().find("around line 1, column")) << e.what();
		}
	}
	try
	{
		// The message must name both the missing child and the element it belongs in.
		read(cases[0]);
	}
	catch(const Tavrin::TavrinSceneParseUtilsExcep& e)
	{
		EXPECT_NE(std::string::npos, e.what().find("'post_scale'")) << e.what();
		EXPECT_NE(std::string::npos, e.what().find("In element 'reinhard'")) << e.what();
	}
}

TEST(Tonemapping, PathTextIsEscapedAndRoundTrips)
{
	Gui::Tonemapping t;
	t.method = 1;
	t.response_function_path = "curves/a&b<c>.txt";
	const std::string xml = t.toXMLString();
	// Left unescaped, the <c> in the path would be parsed as an element and break the document.
	EXPECT_NE(std::string::npos, xml.find("curves/a&amp;b&lt;c&gt;.txt"));
	const Gui::Tonemapping back = read(xml);
	EXPECT_EQ("curves/a&b<c>.txt", back.response_function_path);
	EXPECT_EQ(1, back.method);
}
