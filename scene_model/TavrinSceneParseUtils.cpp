/*
 * Turns TinyXML elements of a scene file into counted scene model objects, or throws a
 * TavrinSceneParseUtilsExcep that gives an element and its position. A parser for a composite
 * element first checks which child names are present and then reads the children by name, so the
 * order of differently named elements has no effect. Numbers go through Parser and must use up
 * their whole text. Material parsers read their textures before their parameters, because a
 * texture index is checked against the number of textures already read.
 */
#include "scene_model/TavrinSceneParseUtils.h"

#include "utils/Parser.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Tavrin
{

namespace
{

// Short name for the helpers outside the class, which call its static methods.
typedef TavrinSceneParseUtils PU;

// The common way out for errors: node supplies the position that is added to msg. Being noreturn,
// it lets a function such as parseBool end on a call to it without a return value.
[[noreturn]] void fail(const std::string& msg, const TiXmlNode& node)
{
	throw TavrinSceneParseUtilsExcep(msg + PU::positionSuffix(node));
}

// Exact, case-sensitive match. names must end with a null pointer, which is where the loop stops;
// a list holding just that null matches nothing.
bool inList(const char* name, const char** names)
{
	for(const char** n = names; *n; ++n)
		if(std::strcmp(*n, name) == 0)
			return true;
	return false;
}

// Plain ASCII test that also takes a char of negative value, which std::isdigit does not without a
// cast.
bool isDigit(char c)
{
	return c >= '0' && c <= '9';
}

// The first child element of e named name; a missing one is blamed on e.
const TiXmlElement& valueChild(const TiXmlElement& e, const std::string& name)
{
	const TiXmlElement* c = e.FirstChildElement(name.c_str());
	if(!c)
		fail("could not find element '" + name + "'.", e);
	return *c;
}

// The joined direct text children of c, which may hold no element (expected names what should stand there).
std::string valueText(const TiXmlElement& c, const char* expected)
{
	// Checked before joining, since the loop below passes over whatever is not text and would drop
	// a nested element unnoticed.
	if(const TiXmlElement* inner = c.FirstChildElement())
		fail("Found element '" + std::string(inner->Value()) + "' where " + expected + ".", c);
	std::string s;
	// An XML comment between 12 and 3 splits the text into two nodes, which join to '123'. An
	// element with no text yields an empty string, which parseDouble and parseInt refuse.
	for(const TiXmlNode* n = c.FirstChild(); n; n = n->NextSibling())
		if(const TiXmlText* t = n->ToText())
			s += t->Value();
	return s;
}

// Reads one real at the cursor; false when there is none. A real that does not fit a double is refused.
bool readFiniteReal(Parser& p, double& x, const std::string& what, const std::string& text, const TiXmlElement& c)
{
	if(!p.parseDouble(x))
		return false;
	// Throws here with its own message, while a false return above leaves the wording to the
	// caller.
	if(!std::isfinite(x))
		fail("Failed to parse " + what + " from '" + text + "': the number is out of range.", c);
	return true;
}

// Reads reals separated by white space into out; returns false when something other than a number
// or white space is met (trailing garbage), true at the end of the text.
bool readRealList(const std::string& text, std::vector<double>& out, const TiXmlElement& c)
{
	Parser p(text.c_str(), (unsigned int)text.size());
	p.parseWhiteSpace();
	// Each pass starts at a character that is not white space. '1 2x3' stores 1 and 2 and then
	// returns false at the x. Empty or blank text skips the loop and gives true with nothing
	// added.
	while(p.currentpos < p.textsize)
	{
		double x;
		if(!readFiniteReal(p, x, "values", text, c))
			return false;
		out.push_back(x);
		// Numbers must be separated by white space.
		if(p.currentpos < p.textsize && !std::isspace((unsigned char)text[p.currentpos]))
			return false;
		p.parseWhiteSpace();
	}
	return true;
}

} // namespace

const std::string TavrinSceneParseUtils::positionSuffix(const TiXmlNode& node)
{
	return "  (In element '" + std::string(node.Value()) + "', around line " + std::to_string(node.Row()) +
	       ", column " + std::to_string(node.Column()) + ")";
}

// Looks at child elements alone, so text and comments pass. Repeats of a listed name pass too,
// which materials need for their texture children. An unexpected element is reported at the
// position of node, the parent.
void TavrinSceneParseUtils::checkOnlyElements(const TiXmlNode& node, const char** names)
{
	for(const TiXmlElement* c = node.FirstChildElement(); c; c = c->NextSiblingElement())
		if(!inList(c->Value(), names))
			fail("Found unexpected element '" + std::string(c->Value()) + "'.", node);
}

// After a normal return node has exactly one child element and its name is in names. Callers rely
// on this when they use FirstChildElement without a null test and treat the last kind as the
// remaining case.
void TavrinSceneParseUtils::checkExactlyOneChild(const TiXmlNode& node, const char** names)
{
	const TiXmlElement* first = node.FirstChildElement();
	if(!first)
	{
		std::vector<std::string> sorted;
		for(const char** n = names; *n; ++n)
			sorted.push_back(*n);
		// Sorted so that the message does not depend on the order of names: a rotation lists
		// 'axis_rotation', 'matrix'.
		std::sort(sorted.begin(), sorted.end());
		std::string list;
		for(size_t i = 0; i < sorted.size(); ++i)
			list += (i == 0 ? "" : "', '") + sorted[i];
		fail("Failed to find child for element '" + std::string(node.Value()) + "' - Child should be one of '" + list +
		         "'.",
		     node);
	}
	if(!inList(first->Value(), names))
		fail("Found unexpected element '" + std::string(first->Value()) + "'.", node);
	// A second element is an error either way. An unknown name is reported as unexpected, a known
	// one as excluded by the first, so a texture after a constant names both.
	if(const TiXmlElement* second = first->NextSiblingElement())
	{
		if(!inList(second->Value(), names))
			fail("Found unexpected element '" + std::string(second->Value()) + "'.", node);
		fail("Found unexpected element '" + std::string(second->Value()) +
		         "' (Already parsed mutually exclusive element called '" + first->Value() + "').",
		     node);
	}
}

// Picks the one child whose name is in names, or gives null when there is none. Other names are
// skipped, not refused; turning those away is left to checkOnlyElements in the caller.
const TiXmlElement* TavrinSceneParseUtils::getAtMostOneChildOf(const TiXmlNode& node, const char** names)
{
	const TiXmlElement* found = nullptr;
	for(const TiXmlElement* c = node.FirstChildElement(); c; c = c->NextSiblingElement())
	{
		if(!inList(c->Value(), names))
			continue;
		if(found)
			fail("Found unexpected element '" + std::string(c->Value()) +
			         "' (Already parsed mutually exclusive element called '" + found->Value() + "').",
			     node);
		found = c;
	}
	return found;
}

// The same lookup as valueChild, with its own wording of the error. The reference points into the
// XML document and is valid only as long as that element is.
const TiXmlElement& TavrinSceneParseUtils::getChildElement(const TiXmlElement& e, const std::string& name)
{
	const TiXmlElement* c = e.FirstChildElement(name.c_str());
	if(!c)
		fail("Failed to find expected element '" + name + "'.", e);
	return *c;
}

// Does no trimming of its own. An element that is present but empty gives an empty string, not an
// error.
const std::string TavrinSceneParseUtils::parseString(const TiXmlElement& e, const std::string& name)
{
	return valueText(valueChild(e, name), "text was expected");
}

// The default stands in for an absent element only; one that is present but empty gives an empty
// string.
const std::string TavrinSceneParseUtils::parseStringWithDefault(const TiXmlElement& e, const std::string& name,
                                                                const std::string& default_val)
{
	return e.FirstChildElement(name.c_str()) ? parseString(e, name) : default_val;
}

// Accepts one number with optional white space around it. ' 2.5 ' gives 2.5, while '2.5 3' leaves
// the cursor short of the end and is refused.
double TavrinSceneParseUtils::parseDouble(const TiXmlElement& e, const std::string& name)
{
	const TiXmlElement& c = valueChild(e, name);
	const std::string text = valueText(c, "a number was expected");
	Parser p(text.c_str(), (unsigned int)text.size());
	p.parseWhiteSpace();
	double x;
	if(!readFiniteReal(p, x, "double", text, c))
		fail("Failed to parse double from '" + text + "'.", c);
	p.parseWhiteSpace();
	if(p.currentpos != p.textsize)
		fail("Parse error while parsing double from '" + text + "'.", c);
	return x;
}

// The default applies when the element is absent; a present element with bad text throws instead
// of falling back. The int and bool versions work alike.
double TavrinSceneParseUtils::parseDoubleWithDefault(const TiXmlElement& e, const std::string& name, double default_val)
{
	return e.FirstChildElement(name.c_str()) ? parseDouble(e, name) : default_val;
}

// Parser finds where the number ends, and a second conversion with strtoll checks its size, since
// a wrapped result does not show that it overflowed.
int TavrinSceneParseUtils::parseInt(const TiXmlElement& e, const std::string& name)
{
	const TiXmlElement& c = valueChild(e, name);
	const std::string text = valueText(c, "an integer was expected");
	Parser p(text.c_str(), (unsigned int)text.size());
	p.parseWhiteSpace();
	const unsigned int start = p.currentpos;
	int x;
	// Whether a number was read is judged below, from the cursor and the first digit.
	p.parseInt(x);
	// A value needs at least one digit, and must fit an int (the parser itself wraps).
	size_t first_digit = start;
	if(first_digit < text.size() && (text[first_digit] == '+' || text[first_digit] == '-'))
		++first_digit;
	// For '+' alone first_digit is 1 and the cursor is at most 1, so the text is refused before x
	// is used.
	if(first_digit >= p.currentpos || !isDigit(text[first_digit]))
		fail("Failed to parse integer from '" + text + "'.", c);
	// strtoll sets errno on overflow but does not clear it, so an old ERANGE would otherwise
	// refuse a good value.
	errno = 0;
	const long long wide = std::strtoll(text.c_str() + start, nullptr, 10);
	// '3000000000' fits a long long but exceeds the INT_MAX of a 32-bit int, 2147483647, so it is
	// refused and the wrapped x is not returned.
	if(errno == ERANGE || wide < INT_MIN || wide > INT_MAX)
		fail("Failed to parse integer from '" + text + "'.", c);
	p.parseWhiteSpace();
	if(p.currentpos != p.textsize)
		fail("Parse error while parsing integer from '" + text + "'.", c);
	return x;
}

int TavrinSceneParseUtils::parseIntWithDefault(const TiXmlElement& e, const std::string& name, int default_val)
{
	return e.FirstChildElement(name.c_str()) ? parseInt(e, name) : default_val;
}

// The match is exact: 'True' and '1' are refused.
bool TavrinSceneParseUtils::parseBool(const TiXmlElement& e, const std::string& name)
{
	const TiXmlElement& c = valueChild(e, name);
	const std::string text = valueText(c, "'true' or 'false' was expected");
	if(text == "true")
		return true;
	if(text == "false")
		return false;
	fail("Invalid boolean value (Should be 'true' or 'false').", c);
}

bool TavrinSceneParseUtils::parseBoolWithDefault(const TiXmlElement& e, const std::string& name, bool default_val)
{
	return e.FirstChildElement(name.c_str()) ? parseBool(e, name) : default_val;
}

// Fills out with exactly count finite numbers, so out must have room for them. Too few numbers, or
// anything but white space after the last, throws, and out may then be partly written.
void TavrinSceneParseUtils::parseReals(const TiXmlElement& e, const std::string& name, int count,
                                       const std::string& what, double* out)
{
	const TiXmlElement& c = valueChild(e, name);
	const std::string text = valueText(c, "numbers were expected");
	Parser p(text.c_str(), (unsigned int)text.size());
	for(int i = 0; i < count; ++i)
	{
		p.parseWhiteSpace();
		// Numbers must be parted by white space. After the 1 in '1-2' the cursor is at 1 and
		// text[0] is a digit, so the pair is refused; in '1 -2' the cursor is at 2, text[1] is a
		// space and reading goes on.
		if(i > 0 && p.currentpos > 0 && !std::isspace((unsigned char)text[p.currentpos - 1]))
			fail("Failed to parse " + what + " from '" + text + "'.", c);
		if(!readFiniteReal(p, out[i], what, text, c))
			fail("Failed to parse " + what + " from '" + text + "'.", c);
	}
	p.parseWhiteSpace();
	if(p.currentpos != p.textsize)
		fail("Parse error while parsing " + what + " from '" + text + "'.", c);
}

// For lists whose length the text decides; callers compare out.size() with the count that the
// scene states. Old contents of out are dropped, and blank text gives an empty list.
void TavrinSceneParseUtils::parseRealList(const TiXmlElement& e, const std::string& name, std::vector<double>& out)
{
	const TiXmlElement& c = valueChild(e, name);
	const std::string text = valueText(c, "numbers were expected");
	out.clear();
	if(!readRealList(text, out, c))
		fail("Parse error while parsing values from '" + text + "'.", c);
}

// Wants exactly two numbers: '1 2 3' is refused, not cut short.
Reference<Tavrin::Vec2> TavrinSceneParseUtils::parseVec2(const TiXmlElement& e, const std::string& name)
{
	double v[2];
	parseReals(e, name, 2, "Vec2", v);
	return Reference<Tavrin::Vec2>(new Tavrin::Vec2(v[0], v[1]));
}

Reference<Tavrin::Vec3> TavrinSceneParseUtils::parseVec3(const TiXmlElement& e, const std::string& name)
{
	double v[3];
	parseReals(e, name, 3, "Vec3", v);
	return Reference<Tavrin::Vec3>(new Tavrin::Vec3(v[0], v[1], v[2]));
}

// The four numbers go in row by row, to match the row-major Matrix2: '1 2 3 4' has 1 2 as its
// first row.
Reference<Tavrin::Matrix2> TavrinSceneParseUtils::parseMatrix2(const TiXmlElement& e, const std::string& name)
{
	double v[4];
	parseReals(e, name, 4, "Matrix2", v);
	return Reference<Tavrin::Matrix2>(new Tavrin::Matrix2(v[0], v[1], v[2], v[3]));
}

//------------------------------------------------------------------------------------------------
// Spectra, textures, rotations, tables
//------------------------------------------------------------------------------------------------

Reference<TavrinSpectrum> TavrinSceneParseUtils::parseSpectrum(const TiXmlElement& e)
{
	// The tag of the single child picks the class to build. A new kind needs an entry here and a
	// branch ahead of the final one, which takes whatever is left without a test.
	static const char* kinds[] = {"blackbody", "peak", "rgb", "uniform", "regular_tabulated", nullptr};
	checkExactlyOneChild(e, kinds);
	const TiXmlElement& k = *e.FirstChildElement();
	const std::string kind = k.Value();
	if(kind == "blackbody")
	{
		static const char* allowed[] = {"temperature", "gain", nullptr};
		checkOnlyElements(k, allowed);
		Reference<TavrinBlackBodySpectrum> s(new TavrinBlackBodySpectrum());
		s->temperature = parseDouble(k, "temperature");
		s->gain = parseDouble(k, "gain");
		return s;
	}
	if(kind == "peak")
	{
		static const char* allowed[] = {"peak_min", "peak_width", "peak_value", "base_value", nullptr};
		checkOnlyElements(k, allowed);
		Reference<TavrinPeakSpectrum> s(new TavrinPeakSpectrum());
		s->peak_min = parseDouble(k, "peak_min");
		s->peak_width = parseDouble(k, "peak_width");
		s->peak_value = parseDouble(k, "peak_value");
		s->base_value = parseDouble(k, "base_value");
		return s;
	}
	if(kind == "rgb")
	{
		static const char* allowed[] = {"rgb", "gamma", nullptr};
		checkOnlyElements(k, allowed);
		Reference<TavrinRGBSpectrum> s(new TavrinRGBSpectrum());
		// The value has the same tag as its kind, so this looks for an rgb element inside the rgb
		// element k.
		s->rgb = parseVec3(k, "rgb");
		s->gamma = parseDoubleWithDefault(k, "gamma", 1.0);
		return s;
	}
	if(kind == "uniform")
	{
		static const char* allowed[] = {"value", nullptr};
		checkOnlyElements(k, allowed);
		Reference<TavrinUniformSpectrum> s(new TavrinUniformSpectrum());
		s->value = parseDouble(k, "value");
		return s;
	}
	// regular_tabulated
	static const char* allowed[] = {"start_wavelength", "end_wavelength", "num_values", "values", nullptr};
	checkOnlyElements(k, allowed);
	Reference<TavrinRegularSpectrum> s(new TavrinRegularSpectrum());
	s->start_wavelength = parseDouble(k, "start_wavelength");
	s->end_wavelength = parseDouble(k, "end_wavelength");
	s->num_values = parseInt(k, "num_values");
	parseRealList(k, "values", s->values);
	// Compared as long long so that a negative num_values does not turn into a huge unsigned
	// number. It equals no size and is refused, while 0 with a blank list passes.
	if((long long)s->values.size() != (long long)s->num_values)
		fail("Expected " + std::to_string(s->num_values) + " values, found " + std::to_string(s->values.size()) + ".",
		     *k.FirstChildElement("values"));
	return s;
}

Reference<TavrinRotation> TavrinSceneParseUtils::parseRotation(const TiXmlElement& e)
{
	static const char* kinds[] = {"matrix", "axis_rotation", nullptr};
	checkExactlyOneChild(e, kinds);
	const TiXmlElement& k = *e.FirstChildElement();
	// The check above leaves two possible names, so what is not matrix is axis_rotation.
	if(std::string(k.Value()) == "matrix")
	{
		Reference<TavrinMatrixRotation> r(new TavrinMatrixRotation());
		// parseReals looks its element up by name in the parent, hence e and not k.
		parseReals(e, "matrix", 9, "matrix", r->matrix);
		return r;
	}
	static const char* allowed[] = {"axis", "angle", nullptr};
	checkOnlyElements(k, allowed);
	Reference<TavrinAxisRotation> r(new TavrinAxisRotation());
	r->axis = parseVec3(k, "axis");
	r->angle = parseDouble(k, "angle");
	return r;
}

// path and uv_set are required, the other children optional. The generator names stand in both
// lists: allowed lets them through checkOnlyElements, and generators makes them exclude one
// another.
Reference<TavrinTexture> TavrinSceneParseUtils::parseTexture(const TiXmlElement& e)
{
	static const char* allowed[] = {
	    "path", "a", "b", "c", "uv_set", "exponent", "uv", "spherical", "spherical_environment", nullptr};
	static const char* generators[] = {"uv", "spherical", "spherical_environment", nullptr};
	checkOnlyElements(e, allowed);
	Reference<TavrinTexture> t(new TavrinTexture());
	t->path = parseString(e, "path");
	t->a = parseDoubleWithDefault(e, "a", 0.0);
	t->b = parseDoubleWithDefault(e, "b", 1.0);
	t->c = parseDoubleWithDefault(e, "c", 0.0);
	t->uv_set = parseString(e, "uv_set");
	t->exponent = parseDoubleWithDefault(e, "exponent", 1.0);

	const TiXmlElement* g = getAtMostOneChildOf(e, generators);
	// A texture without a generator counts as uv. This also means that g is not null in the else
	// branch below, where the kind came from its tag.
	const std::string kind = g ? g->Value() : "uv";
	if(kind == "uv")
	{
		Reference<TavrinUVTexCoordGenerator> uv(new TavrinUVTexCoordGenerator());
		// Matrix2() is the identity and Vec2() is zero. Setting both before the children are read
		// means that neither reference stays empty when the scene leaves one out.
		uv->matrix = Reference<Tavrin::Matrix2>(new Tavrin::Matrix2());
		uv->translation = Reference<Tavrin::Vec2>(new Tavrin::Vec2());
		if(g)
		{
			static const char* uv_allowed[] = {"matrix", "translation", nullptr};
			checkOnlyElements(*g, uv_allowed);
			if(g->FirstChildElement("matrix"))
				uv->matrix = parseMatrix2(*g, "matrix");
			if(g->FirstChildElement("translation"))
				uv->translation = parseVec2(*g, "translation");
		}
		t->tex_coord_generation = uv;
	}
	else
	{
		static const char* sph_allowed[] = {"rotation", nullptr};
		checkOnlyElements(*g, sph_allowed);
		// Unlike the children of the uv generator, rotation is required: getChildElement throws
		// without it.
		Reference<TavrinRotation> rot = parseRotation(getChildElement(*g, "rotation"));
		if(kind == "spherical")
		{
			Reference<TavrinSphericalTexCoordGenerator> s(new TavrinSphericalTexCoordGenerator());
			s->rotation = rot;
			t->tex_coord_generation = s;
		}
		else
		{
			Reference<TavrinSphericalEnvTexCoordGenerator> s(new TavrinSphericalEnvTexCoordGenerator());
			s->rotation = rot;
			t->tex_coord_generation = s;
		}
	}
	return t;
}

// values is one flat list that must hold num_rows times num_columns numbers, so 2 rows of 3
// columns need 6.
Reference<TavrinTabulatedSpectralData> TavrinSceneParseUtils::parseTabulatedSpectralData(const TiXmlElement& e)
{
	static const char* allowed[] = {"start_wavelength", "end_wavelength", "num_rows", "num_columns", "values", nullptr};
	checkOnlyElements(e, allowed);
	Reference<TavrinTabulatedSpectralData> d(new TavrinTabulatedSpectralData());
	d->start_wavelength = parseDouble(e, "start_wavelength");
	d->end_wavelength = parseDouble(e, "end_wavelength");
	d->num_rows = parseInt(e, "num_rows");
	d->num_columns = parseInt(e, "num_columns");
	// Both sizes are tested before they are multiplied: -2 and -3 would give 6 and match a list of
	// six values. parseInt has already found the element, so it can be dereferenced for the error
	// position.
	if(d->num_rows < 1)
		fail("num_rows must be at least 1, found " + std::to_string(d->num_rows) + ".",
		     *e.FirstChildElement("num_rows"));
	if(d->num_columns < 1)
		fail("num_columns must be at least 1, found " + std::to_string(d->num_columns) + ".",
		     *e.FirstChildElement("num_columns"));
	parseRealList(e, "values", d->values);
	// The cast widens before the multiplication: 100000 rows of 100000 columns make 10000000000,
	// beyond a 32-bit int.
	const long long expected = (long long)d->num_rows * d->num_columns;
	if((long long)d->values.size() != expected)
		fail("Expected " + std::to_string(expected) + " values, found " + std::to_string(d->values.size()) + ".",
		     *e.FirstChildElement("values"));
	return d;
}

//------------------------------------------------------------------------------------------------
// Parameters
//------------------------------------------------------------------------------------------------

namespace
{

// Shared by the parameter kinds. The two parsers below test for constant and texture and take
// shader as the remainder, so a form added here needs its own branch in both.
const char* param_forms[] = {"constant", "texture", "shader", nullptr};

// Returns the form element of parameter name, or null when the material does not give it.
const TiXmlElement* getParamForm(const TiXmlElement& e, const std::string& name)
{
	const TiXmlElement* p = e.FirstChildElement(name.c_str());
	if(!p)
		return nullptr;
	PU::checkExactlyOneChild(*p, param_forms);
	return p->FirstChildElement();
}

// num_textures is the number of textures the material has read. With 2, the indices 0 and 1 pass;
// with 0, no index does.
uint32_t parseTextureIndex(const TiXmlElement& form, size_t num_textures)
{
	static const char* allowed[] = {"texture_index", nullptr};
	PU::checkOnlyElements(form, allowed);
	const int index = PU::parseInt(form, "texture_index");
	if(index < 0 || (size_t)index >= num_textures)
		fail("Texture index '" + std::to_string(index) + "' is out of bounds.",
		     *form.FirstChildElement("texture_index"));
	return (uint32_t)index;
}

// The program text is stored as written; nothing here compiles or checks it.
std::string parseShaderText(const TiXmlElement& form)
{
	static const char* allowed[] = {"shader", nullptr};
	PU::checkOnlyElements(form, allowed);
	return PU::parseString(form, "shader");
}

// The number is the direct text of the constant element, and parseDouble looks an element up by
// name in its parent, so the code steps up to the parameter element. That parent exists because
// getParamForm reached param_form through it.
double parseScalarConstant(const TiXmlElement& param_form)
{
	const TiXmlElement& param = *param_form.Parent()->ToElement();
	static const char* none[] = {nullptr};
	// The empty list refuses any child element, so a uniform spectrum inside a scalar constant is
	// reported as unexpected.
	PU::checkOnlyElements(param_form, none);
	return PU::parseDouble(param, "constant");
}

// The three forms of the scalar kinds share their construction.
template <class Base, class Constant, class Texture, class Shader>
Reference<Base> parseScalarKindParam(const TiXmlElement& e, const std::string& name, size_t num_textures)
{
	// An absent parameter gives an empty Reference and no error; whether a material can do without
	// it is not decided here.
	const TiXmlElement* form = getParamForm(e, name);
	if(!form)
		return Reference<Base>();
	const std::string f = form->Value();
	if(f == "constant")
	{
		Reference<Constant> c(new Constant());
		c->value = parseScalarConstant(*form);
		return c;
	}
	if(f == "texture")
	{
		Reference<Texture> t(new Texture());
		t->texture_index = parseTextureIndex(*form, num_textures);
		return t;
	}
	Reference<Shader> s(new Shader());
	s->shader = parseShaderText(*form);
	return s;
}

} // namespace

// Takes the same three forms as parseScalarKindParam, but a constant holds a spectrum element
// instead of a bare number, so it cannot share that template.
Reference<TavrinWavelengthDependentParam> TavrinSceneParseUtils::parseWavelengthDependentParam(const TiXmlElement& e,
                                                                                               const std::string& name,
                                                                                               size_t num_textures)
{
	const TiXmlElement* form = getParamForm(e, name);
	if(!form)
		return Reference<TavrinWavelengthDependentParam>();
	const std::string f = form->Value();
	if(f == "constant")
	{
		Reference<TavrinConstantWavelengthDependentParam> c(new TavrinConstantWavelengthDependentParam());
		c->spectrum = parseSpectrum(*form);
		return c;
	}
	if(f == "texture")
	{
		Reference<TavrinTextureWavelengthDependentParam> t(new TavrinTextureWavelengthDependentParam());
		t->texture_index = parseTextureIndex(*form, num_textures);
		return t;
	}
	Reference<TavrinShaderWavelengthDependentParam> s(new TavrinShaderWavelengthDependentParam());
	s->shader = parseShaderText(*form);
	return s;
}

// The template arguments name the result base and then the class for each form, in the order
// constant, texture, shader.
Reference<TavrinWavelengthIndependentParam>
TavrinSceneParseUtils::parseWavelengthIndependentParam(const TiXmlElement& e, const std::string& name,
                                                       size_t num_textures)
{
	return parseScalarKindParam<TavrinWavelengthIndependentParam, TavrinConstantWavelengthIndependentParam,
	                            TavrinTextureWavelengthIndependentParam, TavrinShaderWavelengthIndependentParam>(
	    e, name, num_textures);
}

// Differs from the method above in the result classes alone; the accepted XML is the same.
Reference<TavrinDisplacementParam>
TavrinSceneParseUtils::parseDisplacementParam(const TiXmlElement& e, const std::string& name, size_t num_textures)
{
	return parseScalarKindParam<TavrinDisplacementParam, TavrinConstantDisplacementParam,
	                            TavrinTextureDisplacementParam, TavrinShaderDisplacementParam>(e, name, num_textures);
}

//------------------------------------------------------------------------------------------------
// Materials
//------------------------------------------------------------------------------------------------

namespace
{

// Keeps document order, which gives the indices: the first texture element becomes index 0. It
// must run before the parameters are parsed, or the count passed to them would be too low and good
// indices would be refused. Other elements may stand between the textures.
void parseTextures(const TiXmlElement& e, TavrinMaterial& m)
{
	for(const TiXmlElement* t = e.FirstChildElement("texture"); t; t = t->NextSiblingElement("texture"))
		m.textures.push_back(PU::parseTexture(*t));
}

// Fills the fields of the shared base. m.textures must be complete by now, since its size is the
// bound for texture indices.
void parseEmitting(const TiXmlElement& e, TavrinEmittingMaterial& m)
{
	const size_t n = m.textures.size();
	m.bump = PU::parseDisplacementParam(e, "bump", n);
	m.displacement = PU::parseDisplacementParam(e, "displacement", n);
	m.base_emission = PU::parseWavelengthDependentParam(e, "base_emission", n);
	m.emission = PU::parseWavelengthDependentParam(e, "emission", n);
	m.layer = PU::parseIntWithDefault(e, "layer", 0);
	// The default is 0, so a negative layer can come only from the scene, and the layer element
	// exists when the error needs its position.
	if(m.layer < 0)
		fail("layer must not be negative, found " + std::to_string(m.layer) + ".", *e.FirstChildElement("layer"));
}

} // namespace

// allowed repeats the names that parseEmitting reads, because checkOnlyElements would refuse one
// that is missing here before parseEmitting could see it. The other emitting materials follow the
// same pattern.
Reference<TavrinDiffuse> TavrinSceneParseUtils::parseDiffuse(const TiXmlElement& e)
{
	static const char* allowed[] = {"texture",  "albedo",       "random_triangle_colours",
	                                "bump",     "displacement", "base_emission",
	                                "emission", "layer",        nullptr};
	checkOnlyElements(e, allowed);
	Reference<TavrinDiffuse> m(new TavrinDiffuse());
	parseTextures(e, *m);
	m->albedo = parseWavelengthDependentParam(e, "albedo", m->textures.size());
	m->random_triangle_colours = parseBoolWithDefault(e, "random_triangle_colours", false);
	parseEmitting(e, *m);
	return m;
}

// Accepts what diffuse does except random_triangle_colours, which is refused here.
Reference<TavrinDiffuseTransmitter> TavrinSceneParseUtils::parseDiffuseTransmitter(const TiXmlElement& e)
{
	static const char* allowed[] = {"texture",       "albedo",   "bump",  "displacement",
	                                "base_emission", "emission", "layer", nullptr};
	checkOnlyElements(e, allowed);
	Reference<TavrinDiffuseTransmitter> m(new TavrinDiffuseTransmitter());
	parseTextures(e, *m);
	m->albedo = parseWavelengthDependentParam(e, "albedo", m->textures.size());
	parseEmitting(e, *m);
	return m;
}

// No child is required: absent parameters stay empty References, and fresnel_scale and ior take
// 1.0 and 1.5, the same values as the class defaults. Change both places together.
Reference<TavrinPhong> TavrinSceneParseUtils::parsePhong(const TiXmlElement& e)
{
	static const char* allowed[] = {
	    "texture",  "diffuse_albedo", "specular_reflectivity", "exponent", "bump",    "displacement", "base_emission",
	    "emission", "layer",          "fresnel_scale",         "ior",      "nk_data", nullptr};
	checkOnlyElements(e, allowed);
	Reference<TavrinPhong> m(new TavrinPhong());
	parseTextures(e, *m);
	const size_t n = m->textures.size();
	m->diffuse_albedo = parseWavelengthDependentParam(e, "diffuse_albedo", n);
	m->specular_reflectivity = parseWavelengthDependentParam(e, "specular_reflectivity", n);
	m->exponent = parseWavelengthIndependentParam(e, "exponent", n);
	parseEmitting(e, *m);
	// Their ranges are the material's to check, so that the loader reports them as phong errors.
	m->fresnel_scale = parseDoubleWithDefault(e, "fresnel_scale", 1.0);
	m->ior = parseDoubleWithDefault(e, "ior", 1.5);
	m->nk_data = parseStringWithDefault(e, "nk_data", "");
	return m;
}

// internal_medium_name is the one required child, and it must be given even when transparent is
// false.
Reference<TavrinSpecular> TavrinSceneParseUtils::parseSpecular(const TiXmlElement& e)
{
	static const char* allowed[] = {"texture",
	                                "internal_medium_name",
	                                "transparent",
	                                "absorption_layer_transmittance",
	                                "bump",
	                                "displacement",
	                                "base_emission",
	                                "emission",
	                                "layer",
	                                "arch_glass",
	                                "tabulated_external_reflection_coefficient",
	                                "tabulated_internal_reflection_coefficient",
	                                "tabulated_transmission_coefficient",
	                                nullptr};
	checkOnlyElements(e, allowed);
	Reference<TavrinSpecular> m(new TavrinSpecular());
	parseTextures(e, *m);
	m->internal_medium_name = parseString(e, "internal_medium_name");
	m->transparent = parseBoolWithDefault(e, "transparent", true);
	m->absorption_layer_transmittance =
	    parseWavelengthDependentParam(e, "absorption_layer_transmittance", m->textures.size());
	parseEmitting(e, *m);
	m->arch_glass = parseBoolWithDefault(e, "arch_glass", false);
	// The three tables are independent: any of them may be given without the others, and an absent
	// one stays an empty Reference.
	if(const TiXmlElement* t = e.FirstChildElement("tabulated_external_reflection_coefficient"))
		m->tabulated_external_reflection_coefficient = parseTabulatedSpectralData(*t);
	if(const TiXmlElement* t = e.FirstChildElement("tabulated_internal_reflection_coefficient"))
		m->tabulated_internal_reflection_coefficient = parseTabulatedSpectralData(*t);
	if(const TiXmlElement* t = e.FirstChildElement("tabulated_transmission_coefficient"))
		m->tabulated_transmission_coefficient = parseTabulatedSpectralData(*t);
	return m;
}

Reference<TavrinGlossyTransparent> TavrinSceneParseUtils::parseGlossyTransparent(const TiXmlElement& e)
{
	static const char* allowed[] = {"texture", "exponent",     "internal_medium_name", "absorption_layer_transmittance",
	                                "bump",    "displacement", "base_emission",        "emission",
	                                "layer",   nullptr};
	checkOnlyElements(e, allowed);
	Reference<TavrinGlossyTransparent> m(new TavrinGlossyTransparent());
	parseTextures(e, *m);
	const size_t n = m->textures.size();
	m->exponent = parseWavelengthIndependentParam(e, "exponent", n);
	// Required, as in parseSpecular, and kept as a name; the medium is not looked up here.
	m->internal_medium_name = parseString(e, "internal_medium_name");
	m->absorption_layer_transmittance = parseWavelengthDependentParam(e, "absorption_layer_transmittance", n);
	parseEmitting(e, *m);
	return m;
}

// albedo, sigma and the emitting parameters share one texture list, so index 0 means the same
// texture in each.
Reference<TavrinOrenNayar> TavrinSceneParseUtils::parseOrenNayar(const TiXmlElement& e)
{
	static const char* allowed[] = {"texture",       "albedo",   "sigma", "bump", "displacement",
	                                "base_emission", "emission", "layer", nullptr};
	checkOnlyElements(e, allowed);
	Reference<TavrinOrenNayar> m(new TavrinOrenNayar());
	parseTextures(e, *m);
	const size_t n = m->textures.size();
	m->albedo = parseWavelengthDependentParam(e, "albedo", n);
	m->sigma = parseWavelengthIndependentParam(e, "sigma", n);
	parseEmitting(e, *m);
	return m;
}

// Does not call parseEmitting, so bump, emission and layer elements are refused. a_name and b_name
// are required but are not looked up here, while blend may stay an empty Reference.
Reference<TavrinBlend> TavrinSceneParseUtils::parseBlendMaterial(const TiXmlElement& e)
{
	static const char* allowed[] = {"texture", "a_name", "b_name", "blend", "step_blend", nullptr};
	checkOnlyElements(e, allowed);
	Reference<TavrinBlend> m(new TavrinBlend());
	parseTextures(e, *m);
	m->a_name = parseString(e, "a_name");
	m->b_name = parseString(e, "b_name");
	m->blend = parseDisplacementParam(e, "blend", m->textures.size());
	m->step_blend = parseBoolWithDefault(e, "step_blend", false);
	return m;
}

// Accepts no child element, not even a texture, so the material's texture list stays empty.
Reference<TavrinNullMaterial> TavrinSceneParseUtils::parseNullMaterial(const TiXmlElement& e)
{
	static const char* allowed[] = {nullptr};
	checkOnlyElements(e, allowed);
	return Reference<TavrinNullMaterial>(new TavrinNullMaterial());
}

} // namespace Tavrin
