/*
 * Checks how scene XML text becomes typed values, and the exact wording of the errors when it does
 * not. Each test parses a small snippet, calls static readers of SceneLoader on its root, and
 * compares either the value or the message that err() returns. Expected messages mostly end in
 * text from elemContext, whose own format the first test pins with literal strings, so that test
 * underpins the others. The later tests cover number vectors, rotations and the checks on which
 * child elements may occur together.
 */
#include "scene/SceneLoader.h"
#include "tests/scene/SceneTestUtils.h"
#include "utils/TinyXmlWrapper.h"

#include <cmath>

using scene_test::Doc;
typedef SceneLoader SL;

namespace
{

std::string err(const std::function<void()>& f)
{
	// Two exception types are turned into text; an exception of another type escapes and makes the
	// running test fail. A call that does not throw gives "<no error>", which then shows up as a
	// mismatch.
	return scene_test::errorOf<SceneLoaderExcep, TinyXMLWrapperExcep>(f);
}

// The child must exist, because the result of FirstChildElement is dereferenced without a check.
std::string ctx(const TiXmlElement& e, const char* child)
{
	return SL::elemContext(*e.FirstChildElement(child));
}

} // namespace

TEST(SceneValueReaders, ElementContextIsOneBased)
{
	Doc d("<scene>\n<a/>\n   <mesh/></scene>");
	const TiXmlElement* mesh = d.root().FirstChildElement("mesh");
	EXPECT_EQ(SL::elemContext(*mesh), "(In element 'mesh', around line 3, column 4)");
	Doc d2("<scene>\n\n    <mesh/></scene>"); // TinyXML row 2, column 4
	EXPECT_EQ(SL::elemContext(*d2.root().FirstChildElement("mesh")), "(In element 'mesh', around line 3, column 5)");
}

TEST(SceneValueReaders, TypedValuesAndTheirMessages)
{
	Doc d("<e><i> -42 </i><d>\t2.5e1\n</d><f>0.25</f><s> a b </s><t>true</t><fl>false</fl><tc>True</tc>"
	      "<bad>1.5x</bad><word>abc</word><sign>-</sign><big>99999999999</big><huge>1e999</huge>"
	      "<fbig>1e39</fbig><el><x>1.5</x></el></e>");
	const TiXmlElement& e = d.root();
	EXPECT_EQ(SL::parseInt(e, "i"), -42);
	// 25 and 0.25 are exact in binary, so plain equality is enough here.
	EXPECT_EQ(SL::parseDouble(e, "d"), 25.0);
	EXPECT_EQ(SL::parseFloat(e, "f"), 0.25f);
	EXPECT_EQ(SL::parseString(e, "s"), "a b"); // the XML reader condenses white space
	EXPECT_TRUE(SL::parseBool(e, "t"));
	EXPECT_FALSE(SL::parseBool(e, "fl"));
	// There is no child called none, so the default comes back; d does exist, so in the next line
	// its 25 wins over the default 7.
	EXPECT_EQ(SL::parseIntWithDefault(e, "none", 7), 7);
	EXPECT_EQ(SL::parseDoubleWithDefault(e, "d", 7), 25.0);
	EXPECT_EQ(SL::parseStringWithDefault(e, "none", "x"), "x");
	EXPECT_TRUE(SL::parseBoolWithDefault(e, "none", true));

	struct Case
	{
		std::function<void()> f;
		std::string expected;
	};
	// The wording depends on how far the number reader gets. With no number at the start, as in
	// "abc" or "-", the parse has failed; with a number followed by more text, as in "2.5e1" read
	// as the integer 2, it is a parse error. Values too large for the target get their own text:
	// 99999999999 exceeds a 32-bit int, 1e999 exceeds a double, and 1e39 would fit a double but
	// not a float.
	const Case cases[] = {
	    {[&] { SL::parseInt(e, "nope"); }, "could not find element 'nope' in element 'e' (around line 1)"},
	    {[&] { SL::parseBool(e, "tc"); }, "Invalid boolean value (Should be 'true' or 'false'): " + ctx(e, "tc")},
	    {[&] { SL::parseDouble(e, "bad"); }, "Parse error while parsing double from '1.5x'  " + ctx(e, "bad")},
	    {[&] { SL::parseDouble(e, "word"); }, "Failed to parse double from 'abc'  " + ctx(e, "word")},
	    {[&] { SL::parseInt(e, "sign"); }, "Failed to parse integer from '-'  " + ctx(e, "sign")},
	    {[&] { SL::parseInt(e, "d"); }, "Parse error while parsing integer from '2.5e1'  " + ctx(e, "d")},
	    {[&] { SL::parseInt(e, "big"); },
	     "Failed to parse integer from '99999999999': the number is out of range.  " + ctx(e, "big")},
	    {[&] { SL::parseDouble(e, "huge"); },
	     "Failed to parse double from '1e999': the number is out of range.  " + ctx(e, "huge")},
	    {[&] { SL::parseFloat(e, "fbig"); },
	     "Failed to parse float from '1e39': the number is out of range.  " + ctx(e, "fbig")},
	    {[&] { SL::parseDouble(e, "el"); }, "Found element 'x' where a number was expected.  " + ctx(e, "el")},
	    {[&] { SL::parseVec3(e, "el"); }, "Found element 'x' where numbers were expected.  " + ctx(e, "el")},
	};
	for(const Case& c : cases)
		EXPECT_EQ(err(c.f), c.expected);
}

TEST(SceneValueReaders, BooleanTextMustBeExact)
{
	// Built by hand: the XML reader may condense a leading blank away.
	TiXmlElement e("e");
	TiXmlElement b("b");
	b.InsertEndChild(TiXmlText(" true"));
	// InsertEndChild stores a copy, so b needs its text before this call. The expected context is
	// therefore taken from the copy inside e.
	e.InsertEndChild(b);
	EXPECT_EQ(err([&] { SL::parseBool(e, "b"); }),
	          "Invalid boolean value (Should be 'true' or 'false'): " + SL::elemContext(*e.FirstChildElement("b")));
}

TEST(SceneValueReaders, VectorsFromText)
{
	Vec3<double> v;
	SL::parseVec3FromString("1 2 3", v);
	EXPECT_EQ(v.x, 1.0);
	EXPECT_EQ(v.z, 3.0);
	SL::parseVec3FromString("  1\t2\n3  ", v);
	EXPECT_EQ(v.y, 2.0);
	// In turn: wrong separator, too few numbers, too many, no text, a stray letter after the last
	// number, and a last number beyond the range of double. The message quotes the input
	// unchanged.
	for(const char* bad : {"1,2,3", "1 2", "1 2 3 4", "", "1 2 3x", "1 2 1e999"})
		EXPECT_EQ(err([&] { SL::parseVec3FromString(bad, v); }),
		          std::string("Syntax error while parsing real 3-vector from '") + bad + "'");
	Vec2<float> uv;
	SL::parseVec2fFromString(" 0.5 0.25 ", uv);
	EXPECT_EQ(uv.x, 0.5f);
	EXPECT_EQ(uv.y, 0.25f);
	// 1e39 is refused because the components are floats, whose largest value is about 3.4e38.
	for(const char* bad : {"1", "1 2 3", "1,2", "1 1e39"})
		EXPECT_EQ(err([&] { SL::parseVec2fFromString(bad, uv); }), "syntax error while parsing Vec2");

	Doc d("<e><p>1 2 3</p><q>1 2</q></e>");
	// The text holds three numbers; the fourth component is set to 1, which marks a point rather
	// than a direction.
	const Vec4f p = SL::parseVec4fPosition(d.root(), "p");
	EXPECT_EQ(p[3], 1.0f);
	EXPECT_EQ(p[2], 3.0f);
	// Reading through an element adds its context to the message that the string reader gives
	// alone.
	EXPECT_EQ(err([&] { SL::parseVec3(d.root(), "q"); }),
	          "Syntax error while parsing real 3-vector from '1 2'  " + ctx(d.root(), "q"));
}

TEST(SceneValueReaders, QuaternionsAndRotations)
{
	// The axis has length 2 and must be normalised first. Half the angle is pi/2, so the vector
	// part is (0,0,1) times sin(pi/2) = 1, and w is cos(pi/2) = 0; without normalising, z would be
	// 2.
	Doc q("<k><axis>0 0 2</axis><angle>3.14159265358979</angle></k>");
	Quat<float> r = SL::parseQuaternion(q.root());
	EXPECT_NEAR(r.v.x, 0.0f, 1e-6);
	EXPECT_NEAR(r.v.z, 1.0f, 1e-6);
	EXPECT_NEAR(r.w, 0.0f, 1e-6);
	Doc q0("<k><axis>1 0 0</axis><angle>0</angle></k>");
	r = SL::parseQuaternion(q0.root());
	EXPECT_EQ(r.v.x, 0.0f);
	EXPECT_EQ(r.w, 1.0f);

	Matrix3<float> m = Matrix3<float>::identity();
	// Text after the ninth number is accepted here, unlike in the vector readers.
	Doc id("<rotation><matrix>1 0 0 0 1 0 0 0 1 trailing</matrix></rotation>");
	SL::parseRotation(id.root(), m);
	EXPECT_EQ(m.e[4], 1.0f);
	EXPECT_EQ(m.e[1], 0.0f);

	Doc ar("<rotation><axis_rotation><axis>0 0 5</axis><angle>1.5707963</angle></axis_rotation></rotation>");
	SL::parseRotation(ar.root(), m);
	const Matrix3<float> expected = Matrix3<float>::rotationMatrix(Vec3<float>(0, 0, 1), 1.5707963f);
	for(int i = 0; i < 9; ++i)
		EXPECT_NEAR(m.e[i], expected.e[i], 1e-6) << i;

	Doc eight("<rotation><matrix>1 0 0 0 1 0 0 0</matrix></rotation>");
	// m still holds the quarter turn, whose first entry is about 0, while the eight-number text
	// starts with 1. A reader that wrote entries before finding the ninth missing would change
	// e[0].
	const Matrix3<float> before = m;
	EXPECT_EQ(err([&] { SL::parseRotation(eight.root(), m); }),
	          "syntax error while parsing Matrix " + SL::elemContext(eight.root()));
	EXPECT_EQ(m.e[0], before.e[0]); // untouched on failure
	// The empty axis_rotation has no axis or angle, yet the error is about exclusiveness, so that
	// check comes before its content is read.
	Doc both("<rotation><matrix>1 0 0 0 1 0 0 0 1</matrix><axis_rotation/></rotation>");
	EXPECT_EQ(err([&] { SL::parseRotation(both.root(), m); }),
	          "Found unexpected element 'axis_rotation' (Already parsed mutually exclusive element called 'matrix')." +
	              std::string("  (In element 'rotation', around line 1, column 1)"));

	// A zero axis has no direction: refused instead of giving NaN.
	Doc zq("<k>\n<axis>0 0 0</axis><angle>1</angle></k>");
	EXPECT_EQ(err([&] { SL::parseQuaternion(zq.root()); }),
	          "Quaternion axis must have non-zero length.  (In element 'axis', around line 2, column 1)");
	// The two opening tags take 10 and 15 characters, which puts axis at column 26.
	Doc za("<rotation><axis_rotation><axis>0 0 0</axis><angle>1</angle></axis_rotation></rotation>");
	EXPECT_EQ(err([&] { SL::parseRotation(za.root(), m); }),
	          "axis_rotation axis must have non-zero length.  (In element 'axis', around line 1, column 26)");
}

TEST(SceneStructureChecks, UniqueAndMutuallyExclusiveChildren)
{
	// The name lists end with a null pointer. The repeated c below is no error, because c is not
	// in the list.
	static const char* ab[] = {"a", "b", nullptr};
	Doc ok("<p><a/><b/><c/><c/></p>");
	EXPECT_EQ(err([&] { SL::checkElementsUnique(ok.root(), ab); }), "<no error>");
	Doc rep("<p><a/><b/>\n  <a/></p>");
	EXPECT_EQ(err([&] { SL::checkElementsUnique(rep.root(), ab); }),
	          "Found unexpected element 'a' (Already parsed element called 'a') in element 'p'. (Around line 2, "
	          "column 3)");
	// Document order decides which element is refused, not list order: b comes first, so a is the
	// unexpected one although the list names it first.
	Doc two("<p><c/><b/><a/></p>");
	EXPECT_EQ(err([&] { SL::checkOnlyOneOf(two.root(), ab); }),
	          "Found unexpected element 'a' (Already parsed mutually exclusive element called 'b') in element 'p'. "
	          "(Around line 1, column 12)");
	EXPECT_EQ(err([&] { SL::checkOnlyOneOf(ok.root(), ab); }),
	          "Found unexpected element 'b' (Already parsed mutually exclusive element called 'a') in element 'p'. "
	          "(Around line 1, column 8)");
	static const char* none[] = {nullptr};
	EXPECT_EQ(err([&] { SL::checkOnlyElements(ok.root(), none); }),
	          "Found unexpected element 'a'.  (In element 'p', around line 1, column 1)");
	// This check reports the position of the parent, whereas checkOnlyOneOf above reports that of
	// the offending child.
	EXPECT_EQ(err([&] { SL::checkExactlyOneChild(ok.root(), ab); }),
	          "Found unexpected element 'b' (Already parsed mutually exclusive element called 'a').  (In element 'p', "
	          "around line 1, column 1)");
}
