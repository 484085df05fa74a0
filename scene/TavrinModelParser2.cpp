/*
 * Streams the compact inline mesh form into a ModelLoadingStreamHandler. A first scan over the
 * "uvs" elements finds the UV set count, which the handler gets before anything else; a second
 * pass hands each child to the parse method for its name and refuses unknown names. Apart from the
 * shared tuple uvs nothing is buffered, so each vertex, tuple and triangle goes on as soon as it
 * is read. endOfModel is reached only if no child failed.
 */
#include "scene/TavrinModelParser2.h"

#include "geometry/ModelLoadingStreamHandler.h"
#include "scene/SceneLoader.h"
#include "scene/TavrinModelParser2Excep.h"
#include "utils/Parser.h"
#include "utils/StopQuery.h"
#include "utils/TinyXmlWrapper.h"

#include <cstdint>
#include <cstring>

namespace
{

// Maps "uv0" to "uv3" onto 0 to 3; other names, such as "uv4" or "uv10", give -1. The length is
// tested first so that the three characters are known to exist.
int uvAttributeIndex(const char* name)
{
	if(std::strlen(name) == 3 && name[0] == 'u' && name[1] == 'v' && name[2] >= '0' && name[2] <= '3')
		return name[2] - '0';
	return -1;
}

// count unsigned 32-bit decimal numbers separated by white space, with nothing else; false otherwise.
bool parseIndices(const std::string& text, unsigned int* out, int count)
{
	Parser p(text.c_str(), (unsigned int)text.size());
	for(int i = 0; i < count; ++i)
	{
		p.parseWhiteSpace();
		// Two numbers need white space between them. In "1,2" the digit loop stops at the comma,
		// the character before it is "1", and the text is refused.
		if(i > 0 && !Parser::isWhitespace(p.text[p.currentpos - 1]))
			return false;
		uint64_t v = 0;
		const unsigned int start = p.currentpos;
		while(!p.eof() && Parser::isNumeric(p.current()))
		{
			v = v * 10 + (uint64_t)(p.current() - '0');
			// Checked after each digit, so v never exceeds 32 bits before the next multiplication
			// and the 64-bit arithmetic cannot overflow. 4294967295 is accepted, 4294967296 is
			// not.
			if(v > 0xFFFFFFFFull)
				return false;
			++p.currentpos;
		}
		// No digit was consumed: the text has ended, or a sign or letter stands here, so "-1" is
		// refused.
		if(p.currentpos == start)
			return false;
		out[i] = (unsigned int)v;
	}
	p.parseWhiteSpace();
	return p.eof();
}

Vec3<float> toFloat(const Vec3<double>& v)
{
	return Vec3<float>((float)v.x, (float)v.y, (float)v.z);
}

} // namespace

TavrinModelParser2::TavrinModelParser2(const StopQuery* stop_)
    : uvs(4, Vec2<float>(0.0f, 0.0f))
    , stop(stop_)
{
}

unsigned int TavrinModelParser2::getNumTexcoordSets(const TiXmlElement& uvs_element)
{
	// The highest attribute decides, so an element with only "uv1" counts as 2 sets.
	for(int k = 3; k >= 0; --k)
		if(uvs_element.Attribute(("uv" + std::to_string(k)).c_str()))
			return (unsigned int)k + 1;
	return 0;
}

void TavrinModelParser2::streamModel(const TiXmlNode& embedded_2, ModelLoadingStreamHandler& handler, float scale)
{
	unsigned int n = 0;
	for(const TiXmlElement* u = embedded_2.FirstChildElement("uvs"); u; u = u->NextSiblingElement("uvs"))
		n = std::max(n, getNumTexcoordSets(*u));
	// The constructor makes four zero pairs and n is at most 4, so for a new object this only
	// drops the pairs not needed.
	uvs.resize(n, Vec2<float>(0.0f, 0.0f));
	handler.setMaxNumTexcoordSets(n);

	try
	{
		uint32_t count = 0;
		for(const TiXmlElement* e = embedded_2.FirstChildElement(); e; e = e->NextSiblingElement())
		{
			if((++count & 4095) == 0)
				StopQuery::check(stop);
			// Children are passed on as they are met, so document order sets the sequence in which
			// vertices, UV tuples and materials reach the handler.
			const std::string& name = e->ValueStr();
			if(name == "v")
				parseVertex(*e, handler, scale);
			else if(name == "uvs")
				parseUVs(*e, handler);
			else if(name == "t")
				parseTriangle(*e, handler);
			else if(name == "used_material_name")
				parseMaterialName(*e, handler);
			else if(name == "expose_uv_set")
			{
				const int index = SceneLoader::parseInt(*e, "index");
				const std::string uv_set_name = SceneLoader::parseString(*e, "name");
				handler.addUVSetExposition(uv_set_name, (unsigned int)index);
			}
			else
				throw TavrinModelParser2Excep("Unexpected element '" + name + "'.");
		}
	}
	catch(const TinyXMLWrapperExcep& e)
	{
		throw TavrinModelParser2Excep("TinyXmlWrapper: " + e.what());
	}
	handler.endOfModel();
}

void TavrinModelParser2::parseVertex(const TiXmlElement& v, ModelLoadingStreamHandler& handler, float scale)
{
	bool have_pos = false, have_normal = false;
	Vec3<double> pos, normal;
	for(const TiXmlAttribute* a = v.FirstAttribute(); a; a = a->Next())
	{
		if(std::strcmp(a->Name(), "p") == 0)
		{
			SceneLoader::parseVec3FromString(a->ValueStr(), pos);
			have_pos = true;
		}
		else if(std::strcmp(a->Name(), "n") == 0)
		{
			SceneLoader::parseVec3FromString(a->ValueStr(), normal);
			have_normal = true;
		}
		else
			throw TavrinModelParser2Excep("Unexpected attribute '" + std::string(a->Name()) +
			                              "' while parsing vertex.");
	}
	if(!have_pos)
		throw TavrinModelParser2Excep("Vertex element was missing 'pos' attribute.");
	const Vec3<float> p = toFloat(pos);
	// The scale applies to the position alone; a normal keeps its length.
	const Vec3<float> scaled(p.x * scale, p.y * scale, p.z * scale);
	if(have_normal)
		handler.addVertex(scaled, toFloat(normal));
	else
		handler.addVertex(scaled);
}

void TavrinModelParser2::parseUVs(const TiXmlElement& uvs_element, ModelLoadingStreamHandler& handler)
{
	// uvs is deliberately not cleared here. After uv0="1 0" uv1="0 1", an element with just
	// uv0="0.5 0" sends (0.5, 0) and (0, 1).
	for(const TiXmlAttribute* a = uvs_element.FirstAttribute(); a; a = a->Next())
	{
		const int k = uvAttributeIndex(a->Name());
		if(k < 0)
			throw TavrinModelParser2Excep("Unexpected attribute '" + std::string(a->Name()) +
			                              "' while parsing vertex.");
		SceneLoader::parseVec2fFromString(a->ValueStr(), uvs[(size_t)k]); // k < uvs.size() by the count above
	}
	// Every "uvs" element sends one tuple, even one without attributes, which repeats the previous
	// tuple; later tuple numbers depend on that.
	handler.addUVs(uvs);
}

void TavrinModelParser2::parseTriangle(const TiXmlElement& t, ModelLoadingStreamHandler& handler)
{
	unsigned int v[3] = {0, 0, 0}, uv[3] = {0, 0, 0}, m = 0;
	// Presence needs its own flags because 0 is a valid index and can't mark a missing attribute.
	// "uv" has no flag, as its zeros are the default.
	bool have_v = false, have_m = false;
	for(const TiXmlAttribute* a = t.FirstAttribute(); a; a = a->Next())
	{
		const char* name = a->Name();
		if(std::strcmp(name, "v") == 0)
		{
			if(!parseIndices(a->ValueStr(), v, 3))
				throw TavrinModelParser2Excep("syntax error while parsing vertex indices");
			have_v = true;
		}
		else if(std::strcmp(name, "uv") == 0)
		{
			if(!parseIndices(a->ValueStr(), uv, 3))
				throw TavrinModelParser2Excep("syntax error while parsing uv indices");
		}
		else if(std::strcmp(name, "m") == 0)
		{
			// With a count of 1 the same helper reads a single index: "3" is accepted, while "3 4"
			// fails its end-of-text test.
			if(!parseIndices(a->ValueStr(), &m, 1))
				throw TavrinModelParser2Excep("syntax error while parsing material index ('m')");
			have_m = true;
		}
		else
			throw TavrinModelParser2Excep("Unexpected element '" + std::string(name) + "' while parsing triangle.");
	}
	if(!have_v)
		throw TavrinModelParser2Excep("Triangle element was missing 'v' attribute.");
	if(!have_m)
		throw TavrinModelParser2Excep("Triangle element was missing 'm' attribute.");
	// Vertex and UV indices are separate, so triangles can share a vertex and still use different
	// UV tuples there, as at a texture seam.
	handler.addTriangle(v, uv, m);
}

void TavrinModelParser2::parseMaterialName(const TiXmlElement& used_material_name, ModelLoadingStreamHandler& handler)
{
	// Makes one call per element, a repeated name included. Names get no numbers here, and the "m"
	// of a triangle goes to the handler as written.
	handler.addMaterialUsed(TinyXmlWrapper::readCombinedChildText(used_material_name));
}
