/*
 * Feeds small XML snippets to the scene parser's static readers and compares either the fields of
 * the returned object or the exact text of the exception they throw. Doc parses the snippet and
 * hands out its root element, a reader runs on that element, and errorOf turns the outcome into a
 * string that can be compared. Messages end with the name, line and column of the element they
 * blame, so expected strings are built with suffix from counted positions or with at from the
 * parsed tree. Rewording a message, changing a default or adding characters to a snippet can
 * therefore break expectations here.
 */
#include "scene_model/TavrinSceneParseUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Tavrin;
typedef TavrinSceneParseUtils PU;

namespace
{

// Parses a snippet; the root element is the one handed to the readers.
struct Doc
{
	explicit Doc(const std::string& xml)
	{
		doc.Parse(xml.c_str());
		// Reports a badly formed snippet with TinyXML's own description, so that a typing mistake
		// in the test data is not taken for a fault in the reader under test.
		EXPECT_FALSE(doc.Error()) << doc.ErrorDesc();
	}
	// The reference points into doc, so the Doc must outlive the element and everything reached
	// through it. The snippet must have a root element, because the pointer is dereferenced
	// without a check.
	const TiXmlElement& root() const { return *doc.RootElement(); }
	TiXmlDocument doc;
};

// Runs f and turns its outcome into text, so that success and failure can go through the same
// EXPECT_EQ. Only the parser's own exception type is caught; another exception leaves this
// function and makes gtest fail the test.
std::string errorOf(const std::function<void()>& f)
{
	try
	{
		f();
	}
	catch(const TavrinSceneParseUtilsExcep& e)
	{
		return e.what();
	}
	// This marker differs from the parser's messages, so a table can also use it as the expected
	// result of a snippet that must be accepted.
	return "<no error>";
}

// Rebuilds the tail of a parser message, including its two leading blanks. Line and column count
// from 1, so a root element at the start of a snippet is at 1, 1.
std::string suffix(const std::string& name, int line, int col)
{
	return "  (In element '" + name + "', around line " + std::to_string(line) + ", column " + std::to_string(col) +
	       ")";
}

// The position suffix of e's first child element called name.
std::string at(const TiXmlElement& e, const char* name)
{
	const TiXmlElement* c = e.FirstChildElement(name);
	EXPECT_TRUE(c) << name;
	// With no such child the empty suffix keeps the test running, and the EXPECT above has already
	// recorded the missing name.
	return c ? suffix(name, c->Row(), c->Column()) : "";
}

} // namespace

TEST(SceneStructureChecks, MessagesNameTheElementAndPosition)
{
	// The name lists end with nullptr, which is how the checks find their length without a count.
	// They are static so that the lambdas below can use them without a capture.
	static const char* albedo_only[] = {"albedo", nullptr};
	static const char* none[] = {nullptr};
	// Deliberately not in alphabetical order: the expected message lists 'blackbody', 'rgb',
	// 'uniform', which shows that the names are sorted for the message and not printed as given.
	static const char* kinds[] = {"uniform", "blackbody", "rgb", nullptr};
	struct Case
	{
		const char* xml;
		std::function<void(const TiXmlElement&)> check;
		std::string expected;
	};
	const Case cases[] = {
	    {"<diffuse><foo/></diffuse>", [](const TiXmlElement& e) { PU::checkOnlyElements(e, albedo_only); },
	     "Found unexpected element 'foo'." + suffix("diffuse", 1, 1)},
	    {"<diffuse><albedo/><albedo/></diffuse>", [](const TiXmlElement& e) { PU::checkOnlyElements(e, albedo_only); },
	     "<no error>"},
	    {"<a>\n  <b/></a>", [](const TiXmlElement& e) { PU::checkOnlyElements(e, none); },
	     "Found unexpected element 'b'." + suffix("a", 1, 1)},
	    {"<s></s>", [](const TiXmlElement& e) { PU::checkExactlyOneChild(e, kinds); },
	     "Failed to find child for element 's' - Child should be one of 'blackbody', 'rgb', 'uniform'." +
	         suffix("s", 1, 1)},
	    {"<s><peak/></s>", [](const TiXmlElement& e) { PU::checkExactlyOneChild(e, kinds); },
	     "Found unexpected element 'peak'." + suffix("s", 1, 1)},
	    {"<s><rgb/><uniform/></s>", [](const TiXmlElement& e) { PU::checkExactlyOneChild(e, kinds); },
	     "Found unexpected element 'uniform' (Already parsed mutually exclusive element called 'rgb')." +
	         suffix("s", 1, 1)},
	    {"<s><rgb/></s>", [](const TiXmlElement& e) { PU::checkExactlyOneChild(e, kinds); }, "<no error>"},
	};
	for(const Case& c : cases)
	{
		Doc d(c.xml);
		EXPECT_EQ(errorOf([&] { c.check(d.root()); }), c.expected) << c.xml;
	}
}

TEST(SceneValueReaders, ValuesAndExactMessages)
{
	// One document holds good and bad values side by side. Blanks and newlines around a number are
	// accepted, and so are a tab or a newline between the components of a vector.
	Doc d("<e>\n<d> 1.5\n</d><bad>1.5x</bad><abc>abc</abc><i>-42</i><ibad>4 2</ibad><big>99999999999</big>"
	      "<sign>-</sign><t>true</t><tc>True</tc><one>1</one>"
	      "<v>1\t2\n3 </v><vc>1,2,3</vc><v4>1 2 3 4</v4><v2>1 2</v2><empty></empty></e>");
	const TiXmlElement& e = d.root();
	const std::string sfx = suffix("e", 1, 1);
	EXPECT_EQ(PU::parseDouble(e, "d"), 1.5);
	// Two wordings are kept apart: "Parse error while parsing" means a number was read but text
	// was left over, as the x in 1.5x, and "Failed to parse" means that no number could be read at
	// all, as in abc or an empty element.
	EXPECT_EQ(errorOf([&] { PU::parseDouble(e, "bad"); }),
	          "Parse error while parsing double from '1.5x'." + at(e, "bad"));
	EXPECT_EQ(errorOf([&] { PU::parseDouble(e, "abc"); }), "Failed to parse double from 'abc'." + at(e, "abc"));
	EXPECT_EQ(errorOf([&] { PU::parseDouble(e, "empty"); }), "Failed to parse double from ''." + at(e, "empty"));
	// A missing element has no position of its own, so the parent's is given, whereas a bad value
	// is reported at the value's own element.
	EXPECT_EQ(errorOf([&] { PU::parseDouble(e, "x"); }), "could not find element 'x'." + sfx);
	EXPECT_EQ(PU::parseInt(e, "i"), -42);
	// Reading stops after the 4, and the 2 that is left over makes the text an error instead of
	// being dropped.
	EXPECT_EQ(errorOf([&] { PU::parseInt(e, "ibad"); }),
	          "Parse error while parsing integer from '4 2'." + at(e, "ibad"));
	EXPECT_EQ(errorOf([&] { PU::parseInt(e, "abc"); }), "Failed to parse integer from 'abc'." + at(e, "abc"));
	EXPECT_EQ(errorOf([&] { PU::parseInt(e, "sign"); }), "Failed to parse integer from '-'." + at(e, "sign"));
	// 99999999999 does not fit a 32-bit int. The integer reader reports this with the plain
	// "Failed to parse" text, without the out of range remark that the double reader adds.
	EXPECT_EQ(errorOf([&] { PU::parseInt(e, "big"); }), "Failed to parse integer from '99999999999'." + at(e, "big"));
	// The default stands in for a missing element only; when the element exists, its value -42
	// wins over the default 7.
	EXPECT_EQ(PU::parseIntWithDefault(e, "none", 7), 7);
	EXPECT_EQ(PU::parseIntWithDefault(e, "i", 7), -42);
	EXPECT_TRUE(PU::parseBool(e, "t"));
	// Only the lower-case words count as booleans: neither True nor 1 is converted, and a number
	// such as 1.5 gets the same message.
	for(const char* name : {"tc", "one", "d"})
		EXPECT_EQ(errorOf([&] { PU::parseBool(e, name); }),
		          "Invalid boolean value (Should be 'true' or 'false')." + at(e, name));
	Reference<Tavrin::Vec3> v = PU::parseVec3(e, "v");
	EXPECT_EQ(v->x, 1.0);
	EXPECT_EQ(v->y, 2.0);
	EXPECT_EQ(v->z, 3.0);
	// Commas are not separators, so reading ends after the first 1 and too few components are
	// found. Two components fail in the same way, while a fourth one counts as left-over text and
	// gives the other wording.
	EXPECT_EQ(errorOf([&] { PU::parseVec3(e, "vc"); }), "Failed to parse Vec3 from '1,2,3'." + at(e, "vc"));
	EXPECT_EQ(errorOf([&] { PU::parseVec3(e, "v2"); }), "Failed to parse Vec3 from '1 2'." + at(e, "v2"));
	EXPECT_EQ(errorOf([&] { PU::parseVec3(e, "v4"); }), "Parse error while parsing Vec3 from '1 2 3 4'." + at(e, "v4"));
	// An empty element is a valid empty string, although the number readers refuse it.
	EXPECT_EQ(PU::parseString(e, "empty"), "");
	// getChildElement words the missing element differently from the value readers, so the two
	// texts must not be swapped in expectations.
	EXPECT_EQ(errorOf([&] { PU::getChildElement(e, "x"); }), "Failed to find expected element 'x'." + sfx);
	// Comparing addresses shows that the result is the node inside the document and not a copy.
	EXPECT_EQ(&PU::getChildElement(e, "i"), e.FirstChildElement("i"));
}

TEST(SceneValueReaders, BadValueIsBlamedOnItsOwnElement)
{
	Doc d("<material>\n"
	      "  <diffuse>\n"
	      "    <albedo><constant><uniform><value>0.5</value></uniform></constant></albedo>\n"
	      "  <layer>-1</layer>\n"
	      "  </diffuse>\n"
	      "</material>");
	EXPECT_EQ(errorOf([&] { PU::parseDiffuse(*d.root().FirstChildElement("diffuse")); }),
	          "layer must not be negative, found -1." + suffix("layer", 4, 3));

	Doc u("<s>\n <uniform>\n  <value>1.5x</value>\n </uniform>\n</s>");
	EXPECT_EQ(errorOf([&] { PU::parseSpectrum(u.root()); }),
	          "Parse error while parsing double from '1.5x'." + suffix("value", 3, 3));
}

TEST(SceneValueReaders, NumbersOutsideTheDoubleRangeAreRefused)
{
	// 400 nines are about 1e400, while the largest double is about 1.8e308, so a long run of plain
	// digits overflows just as 1e999 does. 1e308 still fits and must be read exactly.
	const std::string huge(400, '9');
	Doc d("<e><d>1e999</d><neg>-1e400</neg><digits>" + huge +
	      "</digits><inf>inf</inf><ok>1e308</ok>"
	      "<v>1 1e999 0</v><list>1 2 1e999</list></e>");
	const TiXmlElement& e = d.root();
	EXPECT_EQ(errorOf([&] { PU::parseDouble(e, "d"); }),
	          "Failed to parse double from '1e999': the number is out of range." + at(e, "d"));
	EXPECT_EQ(errorOf([&] { PU::parseDouble(e, "neg"); }),
	          "Failed to parse double from '-1e400': the number is out of range." + at(e, "neg"));
	EXPECT_EQ(errorOf([&] { PU::parseDouble(e, "digits"); }),
	          "Failed to parse double from '" + huge + "': the number is out of range." + at(e, "digits"));
	// The word inf is not taken as a number at all, so it gets the plain message and not the one
	// about the range.
	EXPECT_EQ(errorOf([&] { PU::parseDouble(e, "inf"); }), "Failed to parse double from 'inf'." + at(e, "inf"));
	EXPECT_EQ(PU::parseDouble(e, "ok"), 1e308);
	// A single component out of range makes the whole vector or list fail, and the message quotes
	// the complete text instead of the one bad number.
	EXPECT_EQ(errorOf([&] { PU::parseVec3(e, "v"); }),
	          "Failed to parse Vec3 from '1 1e999 0': the number is out of range." + at(e, "v"));
	std::vector<double> values;
	EXPECT_EQ(errorOf([&] { PU::parseRealList(e, "list", values); }),
	          "Failed to parse values from '1 2 1e999': the number is out of range." + at(e, "list"));
}

TEST(SceneValueReaders, ElementWhereAValueWasExpected)
{
	// The child element is refused wherever it stands: after whitespace only (d), before a usable
	// number (i) or after some text (s). Without this the reader could take the 3 or the a and
	// silently ignore the rest.
	Doc d("<e><v><x>1.5</x></v><d>\n <y/></d><i><z/>3</i><b><w/></b><s>a<q/></s></e>");
	const TiXmlElement& e = d.root();
	// The message names the child found, but the position is that of the element whose value was
	// being read.
	EXPECT_EQ(errorOf([&] { PU::parseVec3(e, "v"); }), "Found element 'x' where numbers were expected." + at(e, "v"));
	EXPECT_EQ(errorOf([&] { PU::parseDouble(e, "d"); }), "Found element 'y' where a number was expected." + at(e, "d"));
	EXPECT_EQ(errorOf([&] { PU::parseInt(e, "i"); }), "Found element 'z' where an integer was expected." + at(e, "i"));
	EXPECT_EQ(errorOf([&] { PU::parseBool(e, "b"); }),
	          "Found element 'w' where 'true' or 'false' was expected." + at(e, "b"));
	EXPECT_EQ(errorOf([&] { PU::parseString(e, "s"); }), "Found element 'q' where text was expected." + at(e, "s"));
}

TEST(SceneValueReaders, BooleanTextMustBeExact)
{
	// Built by hand: the XML reader may condense the blank away.
	TiXmlElement e("e");
	TiXmlElement b("b");
	// InsertEndChild stores a copy of its argument, so the text must go into b before b goes into
	// e; added later it would be missing from the tree.
	b.InsertEndChild(TiXmlText(" true"));
	e.InsertEndChild(b);
	EXPECT_EQ(errorOf([&] { PU::parseBool(e, "b"); }),
	          "Invalid boolean value (Should be 'true' or 'false')." + suffix("b", 0, 0));
}

TEST(SceneValueReaders, StringJoinsTextNodes)
{
	// The comment splits the content into two text nodes, ab and cd. Reading only the first would
	// give ab; the comment itself is neither copied nor refused as an unexpected element.
	Doc d("<e><s>ab<!-- c -->cd</s></e>");
	EXPECT_EQ(PU::parseString(d.root(), "s"), "abcd");
}

// Goes through the five spectrum forms. The reader returns the base type, so the dynamic_cast
// shows which class was built, and ASSERT_TRUE ends the test before a null pointer could be used.
TEST(SceneSpectra, EachFormGivesItsFields)
{
	{
		Doc d("<s><blackbody><temperature>6500</temperature><gain>2</gain></blackbody></s>");
		Reference<TavrinSpectrum> s = PU::parseSpectrum(d.root());
		auto* b = dynamic_cast<TavrinBlackBodySpectrum*>(s.getPointer());
		ASSERT_TRUE(b);
		EXPECT_EQ(b->temperature, 6500);
		EXPECT_EQ(b->gain, 2);
	}
	{
		Doc d("<s><peak><peak_min>500</peak_min><peak_width>20</peak_width><peak_value>3</peak_value>"
		      "<base_value>0.5</base_value></peak></s>");
		Reference<TavrinSpectrum> s = PU::parseSpectrum(d.root());
		auto* p = dynamic_cast<TavrinPeakSpectrum*>(s.getPointer());
		ASSERT_TRUE(p);
		EXPECT_EQ(p->peak_min, 500);
		EXPECT_EQ(p->peak_width, 20);
		EXPECT_EQ(p->peak_value, 3);
		EXPECT_EQ(p->base_value, 0.5);
	}
	{
		Doc d("<s><rgb><rgb>0.1 0.2 0.3</rgb></rgb></s>");
		Reference<TavrinSpectrum> s = PU::parseSpectrum(d.root());
		auto* r = dynamic_cast<TavrinRGBSpectrum*>(s.getPointer());
		ASSERT_TRUE(r);
		EXPECT_DOUBLE_EQ(r->rgb->z, 0.3);
		// The snippet has no gamma element, so this is the default value.
		EXPECT_EQ(r->gamma, 1.0);
	}
	{
		Doc d("<s><uniform><value>0.7</value></uniform></s>");
		Reference<TavrinSpectrum> s = PU::parseSpectrum(d.root());
		auto* u = dynamic_cast<TavrinUniformSpectrum*>(s.getPointer());
		ASSERT_TRUE(u);
		EXPECT_DOUBLE_EQ(u->value, 0.7);
	}
	{
		Doc d("<s><regular_tabulated><start_wavelength>400</start_wavelength><end_wavelength>700</end_wavelength>"
		      "<num_values>3</num_values><values>1 2 3</values></regular_tabulated></s>");
		Reference<TavrinSpectrum> s = PU::parseSpectrum(d.root());
		auto* r = dynamic_cast<TavrinRegularSpectrum*>(s.getPointer());
		ASSERT_TRUE(r);
		EXPECT_EQ(r->start_wavelength, 400);
		EXPECT_EQ(r->end_wavelength, 700);
		EXPECT_EQ(r->num_values, 3);
		// The number of values read has to agree with num_values; the matching failure is tested
		// in MalformedFormsFail.
		EXPECT_EQ(r->values, (std::vector<double>{1, 2, 3}));
	}
}

TEST(SceneSpectra, MalformedFormsFail)
{
	struct Case
	{
		const char* xml;
		std::string expected;
	};
	const Case cases[] = {
	    {"<s></s>",
	     "Failed to find child for element 's' - Child should be one of 'blackbody', 'peak', 'regular_tabulated', "
	     "'rgb', 'uniform'." +
	         suffix("s", 1, 1)},
	    {"<s><uniform><value>1</value></uniform><rgb/></s>",
	     "Found unexpected element 'rgb' (Already parsed mutually exclusive element called 'uniform')." +
	         suffix("s", 1, 1)},
	    {"<s>\n <regular_tabulated><start_wavelength>400</start_wavelength><end_wavelength>700</end_wavelength>"
	     "<num_values>3</num_values><values>1 2</values></regular_tabulated></s>",
	     "Expected 3 values, found 2." + suffix("values", 2, 123)},
	    {"<s><regular_tabulated><start_wavelength>400</start_wavelength><end_wavelength>700</end_wavelength>"
	     "<num_values>2</num_values><values>1 2x</values></regular_tabulated></s>",
	     "Parse error while parsing values from '1 2x'." + suffix("values", 1, 125)},
	    {"<s><uniform><value>1</value><gain>1</gain></uniform></s>",
	     "Found unexpected element 'gain'." + suffix("uniform", 1, 4)},
	    {"<s><blackbody><temperature>6500</temperature></blackbody></s>",
	     "could not find element 'gain'." + suffix("blackbody", 1, 4)},
	};
	for(const Case& c : cases)
	{
		Doc d(c.xml);
		// Only the exception matters, so the returned spectrum is dropped; a reader that accepted
		// the snippet would show up as "<no error>".
		EXPECT_EQ(errorOf([&] { PU::parseSpectrum(d.root()); }), c.expected) << c.xml;
	}
}

TEST(SceneTextures, DefaultsGeneratorsAndRotations)
{
	Doc d("<texture><path>a.png</path><uv_set>albedo</uv_set></texture>");
	Reference<TavrinTexture> t = PU::parseTexture(d.root());
	EXPECT_EQ(t->path, "a.png");
	EXPECT_EQ(t->uv_set, "albedo");
	// Without a, b, c and exponent the texture gets 0, 1, 0 and 1.
	EXPECT_EQ(t->a, 0.0);
	EXPECT_EQ(t->b, 1.0);
	EXPECT_EQ(t->c, 0.0);
	EXPECT_EQ(t->exponent, 1.0);
	// With no generator element the reader still supplies a UV generator, holding the identity
	// matrix and a zero translation, so the field is not null.
	auto* uv = dynamic_cast<TavrinUVTexCoordGenerator*>(t->tex_coord_generation.getPointer());
	ASSERT_TRUE(uv);
	EXPECT_EQ(uv->matrix->e[0], 1.0);
	EXPECT_EQ(uv->matrix->e[1], 0.0);
	EXPECT_EQ(uv->matrix->e[3], 1.0);
	EXPECT_EQ(uv->translation->x, 0.0);

	Doc d2("<texture><path>b.png</path><a>0.1</a><b>2</b><c>0.3</c><uv_set>s</uv_set><exponent>2.2</exponent>"
	       "<uv><matrix>1 2 3 4</matrix><translation>5 6</translation></uv></texture>");
	// From here uv still refers to the previous texture's generator, so it has to be fetched again
	// before it is used.
	t = PU::parseTexture(d2.root());
	EXPECT_EQ(t->exponent, 2.2);
	uv = dynamic_cast<TavrinUVTexCoordGenerator*>(t->tex_coord_generation.getPointer());
	ASSERT_TRUE(uv);
	// The matrix keeps the order of the text: from 1 2 3 4, entry 2 is the third number.
	EXPECT_EQ(uv->matrix->e[2], 3.0);
	EXPECT_EQ(uv->translation->y, 6.0);

	// A rotation is given either as an axis with an angle or as nine matrix numbers, and the
	// choice decides the class built. The axis 0 0 2 has length 2 and comes back with that length.
	Doc d3("<texture><path>e.exr</path><uv_set>s</uv_set><spherical_environment><rotation><axis_rotation>"
	       "<axis>0 0 2</axis><angle>1.5</angle></axis_rotation></rotation></spherical_environment></texture>");
	t = PU::parseTexture(d3.root());
	auto* env = dynamic_cast<TavrinSphericalEnvTexCoordGenerator*>(t->tex_coord_generation.getPointer());
	ASSERT_TRUE(env);
	auto* ar = dynamic_cast<TavrinAxisRotation*>(env->rotation.getPointer());
	ASSERT_TRUE(ar);
	EXPECT_EQ(ar->axis->z, 2.0); // kept as written
	EXPECT_EQ(ar->angle, 1.5);

	Doc d4("<texture><path>e.exr</path><uv_set>s</uv_set><spherical><rotation><matrix>0 1 0 1 0 0 0 0 1</matrix>"
	       "</rotation></spherical></texture>");
	t = PU::parseTexture(d4.root());
	auto* sph = dynamic_cast<TavrinSphericalTexCoordGenerator*>(t->tex_coord_generation.getPointer());
	ASSERT_TRUE(sph);
	auto* mr = dynamic_cast<TavrinMatrixRotation*>(sph->rotation.getPointer());
	ASSERT_TRUE(mr);
	// Of the nine numbers 0 1 0 1 0 0 0 0 1, these are the second and the last, so a matrix cut
	// short would be noticed.
	EXPECT_EQ(mr->matrix[1], 1.0);
	EXPECT_EQ(mr->matrix[8], 1.0);
}

TEST(SceneTextures, MalformedTexturesFail)
{
	struct Case
	{
		const char* xml;
		std::string expected;
	};
	// Path and uv_set are given in the snippets that test something else, because a missing uv_set
	// is an error of its own. The bad matrix starts at column 46: 9 characters of texture, 14 of
	// path, 18 of uv_set and 4 of uv come before it.
	const Case cases[] = {
	    {"<texture><path>a.png</path></texture>", "could not find element 'uv_set'." + suffix("texture", 1, 1)},
	    {"<texture><path>a</path><uv_set>s</uv_set><uv/><spherical/></texture>",
	     "Found unexpected element 'spherical' (Already parsed mutually exclusive element called 'uv')." +
	         suffix("texture", 1, 1)},
	    {"<texture><path>a</path><uv_set>s</uv_set><uv><matrix>1 2 3</matrix></uv></texture>",
	     "Failed to parse Matrix2 from '1 2 3'." + suffix("matrix", 1, 46)},
	    {"<texture><path>a</path><uv_set>s</uv_set><spherical/></texture>",
	     "Failed to find expected element 'rotation'." + suffix("spherical", 1, 42)},
	    {"<texture><path>a</path><uv_set>s</uv_set><colour/></texture>",
	     "Found unexpected element 'colour'." + suffix("texture", 1, 1)},
	};
	for(const Case& c : cases)
	{
		Doc d(c.xml);
		EXPECT_EQ(errorOf([&] { PU::parseTexture(d.root()); }), c.expected) << c.xml;
	}
}

TEST(SceneMaterials, FullDiffuseReadsEveryChild)
{
	// Here constant has two shapes: under displacement it holds a bare number, under base_emission
	// it holds a spectrum. In emission the outer shader selects the kind of parameter and the
	// inner one carries the program text.
	Doc d("<diffuse>"
	      "<texture><path>a.png</path><uv_set>albedo</uv_set></texture>"
	      "<texture><path>b.png</path><uv_set>bump</uv_set></texture>"
	      "<albedo><texture><texture_index>0</texture_index></texture></albedo>"
	      "<random_triangle_colours>true</random_triangle_colours>"
	      "<bump><texture><texture_index>1</texture_index></texture></bump>"
	      "<displacement><constant>0.01</constant></displacement>"
	      "<base_emission><constant><uniform><value>2</value></uniform></constant></base_emission>"
	      "<emission><shader><shader>def eval() real : 1.0</shader></shader></emission>"
	      "<layer>3</layer></diffuse>");
	Reference<TavrinDiffuse> m = PU::parseDiffuse(d.root());
	// Stops the test unless both textures were read, since the next line indexes the second one.
	// Textures keep document order, and a texture_index refers to that order counted from 0.
	ASSERT_EQ(m->textures.size(), 2u);
	EXPECT_EQ(m->textures[1]->path, "b.png");
	auto* albedo = dynamic_cast<TavrinTextureWavelengthDependentParam*>(m->albedo.getPointer());
	ASSERT_TRUE(albedo);
	EXPECT_EQ(albedo->texture_index, 0u);
	EXPECT_TRUE(m->random_triangle_colours);
	auto* bump = dynamic_cast<TavrinTextureDisplacementParam*>(m->bump.getPointer());
	ASSERT_TRUE(bump);
	EXPECT_EQ(bump->texture_index, 1u);
	auto* disp = dynamic_cast<TavrinConstantDisplacementParam*>(m->displacement.getPointer());
	ASSERT_TRUE(disp);
	EXPECT_DOUBLE_EQ(disp->value, 0.01);
	auto* base = dynamic_cast<TavrinConstantWavelengthDependentParam*>(m->base_emission.getPointer());
	ASSERT_TRUE(base);
	EXPECT_TRUE(dynamic_cast<TavrinUniformSpectrum*>(base->spectrum.getPointer()));
	auto* em = dynamic_cast<TavrinShaderWavelengthDependentParam*>(m->emission.getPointer());
	ASSERT_TRUE(em);
	EXPECT_EQ(em->shader, "def eval() real : 1.0");
	EXPECT_EQ(m->layer, 3);
}

// Gives each kind of material little more than an empty element and checks what is filled in.
// Optional parameters that are left out come back as null references, which code using a material
// has to test for, while flags and numbers get fixed defaults.
TEST(SceneMaterials, MinimalKindsTakeDefaults)
{
	{
		Doc d("<diffuse/>");
		Reference<TavrinDiffuse> m = PU::parseDiffuse(d.root());
		EXPECT_TRUE(m->textures.empty());
		EXPECT_TRUE(m->albedo.isNull());
		EXPECT_TRUE(m->bump.isNull());
		EXPECT_FALSE(m->random_triangle_colours);
		EXPECT_EQ(m->layer, 0);
	}
	{
		Doc d("<phong><exponent><constant>100</constant></exponent></phong>");
		Reference<TavrinPhong> m = PU::parsePhong(d.root());
		auto* ex = dynamic_cast<TavrinConstantWavelengthIndependentParam*>(m->exponent.getPointer());
		ASSERT_TRUE(ex);
		EXPECT_EQ(ex->value, 100.0);
		EXPECT_EQ(m->fresnel_scale, 1.0);
		EXPECT_EQ(m->ior, 1.5);
		EXPECT_EQ(m->nk_data, "");
	}
	{
		// internal_medium_name has no default: MalformedMaterialsFail shows that a specular
		// element without it is refused.
		Doc d("<specular><internal_medium_name>glass</internal_medium_name></specular>");
		Reference<TavrinSpecular> m = PU::parseSpecular(d.root());
		EXPECT_EQ(m->internal_medium_name, "glass");
		EXPECT_TRUE(m->transparent);
		EXPECT_FALSE(m->arch_glass);
		EXPECT_TRUE(m->tabulated_transmission_coefficient.isNull());
	}
	{
		Doc d("<glossy_transparent><internal_medium_name>m</internal_medium_name></glossy_transparent>");
		Reference<TavrinGlossyTransparent> m = PU::parseGlossyTransparent(d.root());
		EXPECT_EQ(m->internal_medium_name, "m");
		EXPECT_TRUE(m->exponent.isNull());
	}
	{
		Doc d("<oren_nayar><sigma><constant>0.3</constant></sigma></oren_nayar>");
		Reference<TavrinOrenNayar> m = PU::parseOrenNayar(d.root());
		EXPECT_DOUBLE_EQ(dynamic_cast<TavrinConstantWavelengthIndependentParam*>(m->sigma.getPointer())->value, 0.3);
	}
	{
		Doc d("<diffuse_transmitter/>");
		EXPECT_TRUE(PU::parseDiffuseTransmitter(d.root())->albedo.isNull());
	}
	{
		// The outer blend is the material and the inner one its parameter; the same name on two
		// levels must not confuse the lookup of children.
		Doc d("<blend><a_name>x</a_name><b_name>y</b_name><blend><constant>0.25</constant></blend></blend>");
		Reference<TavrinBlend> m = PU::parseBlendMaterial(d.root());
		EXPECT_EQ(m->a_name, "x");
		EXPECT_EQ(m->b_name, "y");
		EXPECT_EQ(dynamic_cast<TavrinConstantDisplacementParam*>(m->blend.getPointer())->value, 0.25);
		EXPECT_FALSE(m->step_blend);
	}
	{
		Doc d("<null_material/>");
		// Even a material without settings yields an object, so that null is not mistaken for it.
		EXPECT_FALSE(PU::parseNullMaterial(d.root()).isNull());
	}
}

TEST(SceneMaterials, SpecularTabulatedTables)
{
	// The table is 2 rows by 3 columns, so it needs 2 * 3 = 6 values. Wavelengths are stored as
	// written, without a change of unit: 7e-7 stays 7e-7.
	Doc d("<specular><internal_medium_name>g</internal_medium_name><transparent>false</transparent>"
	      "<arch_glass>true</arch_glass><tabulated_transmission_coefficient><start_wavelength>4e-7</start_wavelength>"
	      "<end_wavelength>7e-7</end_wavelength><num_rows>2</num_rows><num_columns>3</num_columns>"
	      "<values>1 2 3 4 5 6</values></tabulated_transmission_coefficient></specular>");
	Reference<TavrinSpecular> m = PU::parseSpecular(d.root());
	EXPECT_FALSE(m->transparent);
	EXPECT_TRUE(m->arch_glass);
	ASSERT_FALSE(m->tabulated_transmission_coefficient.isNull());
	EXPECT_EQ(m->tabulated_transmission_coefficient->num_rows, 2);
	EXPECT_EQ(m->tabulated_transmission_coefficient->values.size(), 6u);
	EXPECT_EQ(m->tabulated_transmission_coefficient->end_wavelength, 7e-7);
}

TEST(SceneMaterials, MalformedMaterialsFail)
{
	struct Case
	{
		const char* xml;
		std::function<void(const TiXmlElement&)> read;
		std::string expected;
	};
	// Indices are checked against the textures of the same material: with two textures 0 and 1 are
	// allowed and 3 is not, and with none even 0 is out of bounds. The phong exponent takes a
	// plain number in constant, so a uniform spectrum there is an unexpected element. Layer must
	// be 0 or more, and a 2 by 2 table with three values is short by one.
	const Case cases[] = {
	    {"<diffuse><texture><path>a</path><uv_set>s</uv_set></texture><texture><path>b</path><uv_set>s</uv_set>"
	     "</texture><albedo><texture><texture_index>3</texture_index></texture></albedo></diffuse>",
	     [](const TiXmlElement& e) { PU::parseDiffuse(e); },
	     "Texture index '3' is out of bounds." + suffix("texture_index", 1, 129)},
	    {"<diffuse><albedo><texture><texture_index>0</texture_index></texture></albedo></diffuse>",
	     [](const TiXmlElement& e) { PU::parseDiffuse(e); },
	     "Texture index '0' is out of bounds." + suffix("texture_index", 1, 27)},
	    {"<diffuse><colour/></diffuse>", [](const TiXmlElement& e) { PU::parseDiffuse(e); },
	     "Found unexpected element 'colour'." + suffix("diffuse", 1, 1)},
	    {"<diffuse><albedo/></diffuse>", [](const TiXmlElement& e) { PU::parseDiffuse(e); },
	     "Failed to find child for element 'albedo' - Child should be one of 'constant', 'shader', 'texture'." +
	         suffix("albedo", 1, 10)},
	    {"<diffuse><layer>x</layer></diffuse>", [](const TiXmlElement& e) { PU::parseDiffuse(e); },
	     "Failed to parse integer from 'x'." + suffix("layer", 1, 10)},
	    {"<diffuse><layer>-1</layer></diffuse>", [](const TiXmlElement& e) { PU::parseDiffuse(e); },
	     "layer must not be negative, found -1." + suffix("layer", 1, 10)},
	    {"<phong><exponent><constant><uniform/></constant></exponent></phong>",
	     [](const TiXmlElement& e) { PU::parsePhong(e); },
	     "Found unexpected element 'uniform'." + suffix("constant", 1, 18)},
	    {"<specular/>", [](const TiXmlElement& e) { PU::parseSpecular(e); },
	     "could not find element 'internal_medium_name'." + suffix("specular", 1, 1)},
	    {"<specular><internal_medium_name>g</internal_medium_name><tabulated_transmission_coefficient>"
	     "<start_wavelength>4e-7</start_wavelength><end_wavelength>7e-7</end_wavelength><num_rows>2</num_rows>"
	     "<num_columns>2</num_columns><values>1 2 3</values></tabulated_transmission_coefficient></specular>",
	     [](const TiXmlElement& e) { PU::parseSpecular(e); }, "Expected 4 values, found 3." + suffix("values", 1, 221)},
	    {"<blend><a_name>x</a_name></blend>", [](const TiXmlElement& e) { PU::parseBlendMaterial(e); },
	     "could not find element 'b_name'." + suffix("blend", 1, 1)},
	    {"<null_material><albedo/></null_material>", [](const TiXmlElement& e) { PU::parseNullMaterial(e); },
	     "Found unexpected element 'albedo'." + suffix("null_material", 1, 1)},
	};
	for(const Case& c : cases)
	{
		Doc d(c.xml);
		EXPECT_EQ(errorOf([&] { c.read(d.root()); }), c.expected) << c.xml;
	}
}
