/*
 * Converts the text of named child elements into strings, numbers, booleans, vectors, quaternions
 * and rotation matrices, and checks which children an element holds. A reader finds its child
 * through valueChild, takes the text through valueText and converts it; the vector and rotation
 * readers build on the same helpers. A missing child or malformed scalar text is reported as
 * TinyXMLWrapperExcep, while nested elements, out-of-range numbers and bad vectors give
 * SceneLoaderExcep, so callers have to expect both. The WithDefault readers test for the child
 * first and then call the plain reader. No reader uses the two directories the constructor stores.
 */
#include "scene/SceneLoader.h"

#include "scene_model/TavrinSceneParseUtils.h"
#include "utils/Parser.h"
#include "utils/TinyXmlWrapper.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

namespace
{

typedef SceneLoader SL;

// names must end with a null pointer, which is what stops the loop. The comparison is exact and
// case-sensitive.
bool inList(const char* name, const char** names)
{
	for(const char** n = names; *n; ++n)
		if(std::strcmp(*n, name) == 0)
			return true;
	return false;
}

// The first child element of node called name; a missing one gives the XML wrapper's message.
const TiXmlElement& valueChild(const TiXmlNode& node, const std::string& name)
{
	const TiXmlElement* c = node.FirstChildElement(name);
	if(!c)
		TinyXmlWrapper::textChild(node, name); // throws "could not find element ..."
	return *c;
}

// The joined text children of c, which may hold no element.
std::string valueText(const TiXmlElement& c, const char* expected)
{
	// A child element is refused even when text stands beside it, as in "1<b/>", so stray markup
	// can't be dropped silently. An XML comment is not an element and passes this test.
	if(const TiXmlElement* inner = c.FirstChildElement())
		throw SceneLoaderExcep("Found element '" + inner->ValueStr() + "' where " + expected + ".  " +
		                       SL::elemContext(c));
	return TinyXmlWrapper::readCombinedChildText(c);
}

// The whole text of c as one real: white space around it allowed, nothing else. max bounds the magnitude.
double parseRealText(const TiXmlElement& c, const std::string& text, const char* type_word, double max)
{
	Parser p(text.c_str(), (unsigned int)text.size());
	p.parseWhiteSpace();
	double x;
	if(!p.parseDouble(x))
		throw TinyXMLWrapperExcep(std::string("Failed to parse ") + type_word + " from '" + text + "'  " +
		                          SL::elemContext(c));
	p.parseWhiteSpace();
	if(!p.eof())
		throw TinyXMLWrapperExcep(std::string("Parse error while parsing ") + type_word + " from '" + text + "'  " +
		                          SL::elemContext(c));
	// A NaN compares false with max, so the isfinite test is what catches it. The bound matters
	// for floats: 1e39 is finite as a double but above FLT_MAX (about 3.4e38) and is refused here,
	// before parseFloat narrows it.
	if(!std::isfinite(x) || std::fabs(x) > max)
		throw SceneLoaderExcep(std::string("Failed to parse ") + type_word + " from '" + text +
		                       "': the number is out of range.  " + SL::elemContext(c));
	return x;
}

// Reads count reals separated by white space from text; false when one is missing or out of the float range
// (as_float) or the double range.
bool readReals(Parser& p, double* out, int count, bool as_float)
{
	for(int i = 0; i < count; ++i)
	{
		p.parseWhiteSpace();
		// The character just before the next number has to be white space. Without this "1-2"
		// would read as the two numbers 1 and -2. From the second number on, something has been
		// consumed, so currentpos - 1 stays inside the text.
		if(i > 0 && !Parser::isWhitespace(p.text[p.currentpos - 1]))
			return false;
		// On failure out may already hold the earlier numbers, so a caller must not use it after
		// false. The FLT_MAX bound lets a caller cast the results to float without overflow.
		if(!p.parseDouble(out[i]) || !std::isfinite(out[i]) || (as_float && std::fabs(out[i]) > FLT_MAX))
			return false;
	}
	return true;
}

// axis / |axis|; a zero or non-finite length is refused, blamed on the axis element.
Vec3<double> unitAxis(const TiXmlNode& node, const char* what)
{
	const Vec3<double> axis = SL::parseVec3(node, "axis");
	const double len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
	// Written as !(len > 0.0) so that a NaN fails too. Finite components are not enough: 1e200
	// squared overflows to infinity and 1e-200 squared underflows to 0, and both are refused. An
	// axis of 0 3 4 has length 5 and gives (0, 0.6, 0.8). The message can dereference the axis
	// child because parseVec3 has already found it.
	if(!(len > 0.0) || !std::isfinite(len))
		throw SceneLoaderExcep(std::string(what) + " axis must have non-zero length.  " +
		                       SL::elemContext(*node.FirstChildElement("axis")));
	return Vec3<double>(axis.x / len, axis.y / len, axis.z / len);
}

} // namespace

SceneLoader::SceneLoader(const std::string& base_directory_, const std::string& cache_directory_)
    : base_directory(base_directory_)
    , cache_directory(cache_directory_)
{
}

SceneLoader::~SceneLoader() {}

std::string SceneLoader::elemContext(const TiXmlNode& node)
{
	return "(In element '" + node.ValueStr() + "', around line " + std::to_string(node.Row()) + ", column " +
	       std::to_string(node.Column()) + ")";
}

std::string SceneLoader::elemContextInFile(const TiXmlNode& node)
{
	std::string context = elemContext(node);
	const TiXmlDocument* doc = node.GetDocument();
	// The insertion point is just before the closing parenthesis, so "... column 5)" becomes "...
	// column 5 of 'a.xml')". A node outside a document, or in a document with no name, keeps the
	// plain context.
	if(doc && !doc->ValueStr().empty())
		context.insert(context.size() - 1, " of '" + doc->ValueStr() + "'");
	return context;
}

std::string SceneLoader::parseString(const TiXmlNode& node, const std::string& name)
{
	return valueText(valueChild(node, name), "text was expected");
}

int SceneLoader::parseInt(const TiXmlNode& node, const std::string& name)
{
	const TiXmlElement& c = valueChild(node, name);
	const std::string text = valueText(c, "an integer was expected");
	Parser p(text.c_str(), (unsigned int)text.size());
	p.parseWhiteSpace();
	// start is kept so that the checks below can look at the same characters again. For "  -12 "
	// start is 2, the first digit is at 3 and the parser stops at 5. For a lone "-" the first
	// digit would be at 1, which is where the parser stopped, so it is refused.
	const unsigned int start = p.currentpos;
	int x;
	const bool read = p.parseInt(x);
	// The parser accepts a lone sign and wraps long digit runs: both are refused here.
	const unsigned int first_digit =
	    start + ((start < p.textsize && (text[start] == '+' || text[start] == '-')) ? 1 : 0);
	if(!read || first_digit >= p.currentpos)
		throw TinyXMLWrapperExcep("Failed to parse integer from '" + text + "'  " + elemContext(c));
	p.parseWhiteSpace();
	if(!p.eof())
		throw TinyXMLWrapperExcep("Parse error while parsing integer from '" + text + "'  " + elemContext(c));
	// strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
	// otherwise reject a good number.
	errno = 0;
	// Reads the same digits again in a wider type to find out whether x is genuine. "4294967297"
	// gives 4294967297 here, above INT_MAX, though wrapped to 32 bits it would be 1. Digit runs
	// too long even for long long are caught by ERANGE.
	const long long wide = std::strtoll(text.c_str() + start, nullptr, 10);
	if(errno == ERANGE || wide < INT_MIN || wide > INT_MAX)
		throw SceneLoaderExcep("Failed to parse integer from '" + text + "': the number is out of range.  " +
		                       elemContext(c));
	return x;
}

double SceneLoader::parseDouble(const TiXmlNode& node, const std::string& name)
{
	const TiXmlElement& c = valueChild(node, name);
	return parseRealText(c, valueText(c, "a number was expected"), "double", DBL_MAX);
}

float SceneLoader::parseFloat(const TiXmlNode& node, const std::string& name)
{
	const TiXmlElement& c = valueChild(node, name);
	// The range check is made on the double, so the cast cannot overflow. A tiny value such as
	// 1e-60 passes and becomes 0.
	return (float)parseRealText(c, valueText(c, "a number was expected"), "float", FLT_MAX);
}

bool SceneLoader::parseBool(const TiXmlNode& node, const std::string& name)
{
	const TiXmlElement& c = valueChild(node, name);
	const std::string text = valueText(c, "'true' or 'false' was expected");
	// Only the exact lower-case words count: "True" and "1" are refused.
	if(text == "true")
		return true;
	if(text == "false")
		return false;
	throw SceneLoaderExcep("Invalid boolean value (Should be 'true' or 'false'): " + elemContext(c));
}

std::string SceneLoader::parseStringWithDefault(const TiXmlNode& node, const std::string& name,
                                                const std::string& default_val)
{
	// The default stands in for a missing child only. A child that is present but malformed still
	// throws, here and in the four readers below.
	return node.FirstChildElement(name) ? parseString(node, name) : default_val;
}

int SceneLoader::parseIntWithDefault(const TiXmlNode& node, const std::string& name, int default_val)
{
	return node.FirstChildElement(name) ? parseInt(node, name) : default_val;
}

double SceneLoader::parseDoubleWithDefault(const TiXmlNode& node, const std::string& name, double default_val)
{
	return node.FirstChildElement(name) ? parseDouble(node, name) : default_val;
}

float SceneLoader::parseFloatWithDefault(const TiXmlNode& node, const std::string& name, float default_val)
{
	return node.FirstChildElement(name) ? parseFloat(node, name) : default_val;
}

bool SceneLoader::parseBoolWithDefault(const TiXmlNode& node, const std::string& name, bool default_val)
{
	return node.FirstChildElement(name) ? parseBool(node, name) : default_val;
}

void SceneLoader::parseVec3FromString(const std::string& text, Vec3<double>& out)
{
	Parser p(text.c_str(), (unsigned int)text.size());
	double v[3];
	const bool ok = readReals(p, v, 3, false);
	p.parseWhiteSpace();
	// Both a short list and left-over text are errors: "1 2" and "1 2 3 4" are refused, while
	// trailing white space has just been skipped. out is assigned after this test, so it keeps its
	// old value when the text is bad.
	if(!ok || !p.eof())
		throw SceneLoaderExcep("Syntax error while parsing real 3-vector from '" + text + "'");
	out = Vec3<double>(v[0], v[1], v[2]);
}

void SceneLoader::parseVec2fFromString(const std::string& text, Vec2<float>& out)
{
	Parser p(text.c_str(), (unsigned int)text.size());
	double v[2];
	// The numbers are read as doubles but held to the float range, which keeps the two casts below
	// within bounds.
	const bool ok = readReals(p, v, 2, true);
	p.parseWhiteSpace();
	if(!ok || !p.eof())
		throw SceneLoaderExcep("syntax error while parsing Vec2");
	out = Vec2<float>((float)v[0], (float)v[1]);
}

Vec3<double> SceneLoader::parseVec3(const TiXmlNode& node, const std::string& name)
{
	const TiXmlElement& c = valueChild(node, name);
	const std::string text = valueText(c, "numbers were expected");
	Vec3<double> v;
	// Only the string conversion is inside the try, because it knows the text but not the element.
	// valueText's message already carries the element context and would otherwise get it twice.
	try
	{
		parseVec3FromString(text, v);
	}
	catch(const SceneLoaderExcep& e)
	{
		throw SceneLoaderExcep(e.what() + "  " + elemContext(c));
	}
	return v;
}

Vec4f SceneLoader::parseVec4fPosition(const TiXmlNode& node, const std::string& name)
{
	const Vec3<double> v = parseVec3(node, name);
	// w is 1, the homogeneous coordinate of a point, so the translation part of a 4x4 transform
	// applies to it.
	return Vec4f((float)v.x, (float)v.y, (float)v.z, 1.0f);
}

Quat<float> SceneLoader::parseQuaternion(const TiXmlNode& node)
{
	static const char* allowed[] = {"axis", "angle", nullptr};
	checkOnlyElements(node, allowed);
	const float angle = parseFloat(node, "angle");
	const Vec3<double> axis = unitAxis(node, "Quaternion");
	// A unit quaternion holds the half angle: sin(h) times the axis as vector part, cos(h) as
	// scalar part. The angle is in radians, as std::sin takes it. Axis 0 0 2 with angle 3.14159
	// becomes the unit axis (0, 0, 1) and h of about 1.5708, giving roughly (0, 0, 1) and 0.
	const float h = angle / 2.0f;
	const float s = std::sin(h);
	return Quat<float>(Vec3<float>((float)axis.x * s, (float)axis.y * s, (float)axis.z * s), std::cos(h));
}

void SceneLoader::parseRotation(const TiXmlNode& rotation, Matrix3<float>& out)
{
	static const char* kinds[] = {"matrix", "axis_rotation", nullptr};
	// This has to come before the next line, which dereferences the first child element without a
	// test.
	checkExactlyOneChild(rotation, kinds);
	const TiXmlElement& kind = *rotation.FirstChildElement();
	if(kind.ValueStr() == "matrix")
	{
		const std::string text = valueText(kind, "numbers were expected");
		Parser p(text.c_str(), (unsigned int)text.size());
		float m[9];
		for(int i = 0; i < 9; ++i)
		{
			p.parseWhiteSpace();
			double x;
			if(!p.parseDouble(x) || !std::isfinite(x) || std::fabs(x) > FLT_MAX)
				throw SceneLoaderExcep("syntax error while parsing Matrix " + elemContext(rotation));
			m[i] = (float)x;
		}
		// The nine numbers are stored in the order of the text. out is set only after all nine
		// have been read, so an exception in the loop leaves it unchanged.
		out = Matrix3<float>(m);
		return;
	}
	static const char* allowed[] = {"axis", "angle", nullptr};
	checkOnlyElements(kind, allowed);
	const float angle = (float)parseDouble(kind, "angle");
	// Normalising first means that the axis length has no influence: 0 0 1 and 0 0 5 give the same
	// rotation.
	const Vec3<double> axis = unitAxis(kind, "axis_rotation");
	out = Matrix3<float>::rotationMatrix(Vec3<float>((float)axis.x, (float)axis.y, (float)axis.z), angle);
}

void SceneLoader::parseRotationWithDefault(const TiXmlNode& node, const std::string& name,
                                           const Matrix3<float>& default_val, Matrix3<float>& out)
{
	if(const TiXmlElement* c = node.FirstChildElement(name))
		parseRotation(*c, out);
	else
		out = default_val;
}

void SceneLoader::checkOnlyElements(const TiXmlNode& node, const char** names)
{
	// Rethrows the utility's exception as SceneLoaderExcep with its message unchanged, so callers
	// deal with the loader's own type. checkExactlyOneChild does the same.
	try
	{
		Tavrin::TavrinSceneParseUtils::checkOnlyElements(node, names);
	}
	catch(const Tavrin::TavrinSceneParseUtilsExcep& e)
	{
		throw SceneLoaderExcep(e.what());
	}
}

void SceneLoader::checkExactlyOneChild(const TiXmlNode& node, const char** names)
{
	try
	{
		Tavrin::TavrinSceneParseUtils::checkExactlyOneChild(node, names);
	}
	catch(const Tavrin::TavrinSceneParseUtilsExcep& e)
	{
		throw SceneLoaderExcep(e.what());
	}
}

namespace
{

// Gives the place without the element name, since the messages that use it already name the
// element.
std::string positionText(const TiXmlNode& n)
{
	return "(Around line " + std::to_string(n.Row()) + ", column " + std::to_string(n.Column()) + ")";
}

} // namespace

// Refuses the second occurrence of a listed name and reports that one's position. Children not in
// names may repeat, and a listed name that is absent is no error.
void SceneLoader::checkElementsUnique(const TiXmlNode& node, const char** names)
{
	std::set<std::string> seen;
	for(const TiXmlElement* c = node.FirstChildElement(); c; c = c->NextSiblingElement())
	{
		if(!inList(c->Value(), names))
			continue;
		if(!seen.insert(c->ValueStr()).second)
			throw SceneLoaderExcep("Found unexpected element '" + c->ValueStr() + "' (Already parsed element called '" +
			                       c->ValueStr() + "') in element '" + node.ValueStr() + "'. " + positionText(*c));
	}
}

// Allows at most one child out of the whole list. Two different listed names clash, and so does
// the same name twice; having none passes.
void SceneLoader::checkOnlyOneOf(const TiXmlNode& node, const char** names)
{
	const TiXmlElement* first = nullptr;
	for(const TiXmlElement* c = node.FirstChildElement(); c; c = c->NextSiblingElement())
	{
		if(!inList(c->Value(), names))
			continue;
		if(first)
			throw SceneLoaderExcep("Found unexpected element '" + c->ValueStr() +
			                       "' (Already parsed mutually exclusive element called '" + first->ValueStr() +
			                       "') in element '" + node.ValueStr() + "'. " + positionText(*c));
		first = c;
	}
}
