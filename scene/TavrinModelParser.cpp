/*
 * Streams an inline XML mesh into a ModelLoadingStreamHandler in a fixed order, however its
 * children are mixed: UV set expositions, the UV set count, vertices, triangle sets, endOfModel.
 * The vertices are walked twice, because the handler is told the largest UV count before the first
 * tuple arrives. That count also sizes uvs, the scratch tuple which parseVertex refills for each
 * vertex. materials carries the numbering of material names from one triangle set to the next.
 */
#include "scene/TavrinModelParser.h"

#include "geometry/ModelLoadingStreamHandler.h"
#include "scene/SceneLoader.h"
#include "scene/TavrinModelParserExcep.h"
#include "utils/StopQuery.h"
#include "utils/TinyXmlWrapper.h"

#include <cstdint>
#include <cstring>
#include <sstream>

namespace
{

// The index k of an attribute named "uv0" to "uv3", else -1.
int uvAttributeIndex(const char* name)
{
	if(std::strlen(name) == 3 && name[0] == 'u' && name[1] == 'v' && name[2] >= '0' && name[2] <= '3')
		return name[2] - '0';
	return -1;
}

Vec3<float> toFloat(const Vec3<double>& v)
{
	return Vec3<float>((float)v.x, (float)v.y, (float)v.z);
}

} // namespace

TavrinModelParser::TavrinModelParser(const StopQuery* stop_)
    : stop(stop_)
{
}

unsigned int TavrinModelParser::getVertNumTexcoordSets(const TiXmlElement& vertex)
{
	// Searching from the top means that gaps count: a vertex with only "uv2" gives 3, and its
	// first two pairs stay (0, 0).
	for(int k = 3; k >= 0; --k)
		if(vertex.Attribute(("uv" + std::to_string(k)).c_str()))
			return (unsigned int)k + 1;
	return 0;
}

void TavrinModelParser::streamModel(const TiXmlNode& embedded, ModelLoadingStreamHandler& handler, float scale)
{
	try
	{
		for(const TiXmlElement* e = embedded.FirstChildElement("expose_uv_set"); e;
		    e = e->NextSiblingElement("expose_uv_set"))
		{
			const int index = SceneLoader::parseInt(*e, "index");
			const std::string name = SceneLoader::parseString(*e, "name");
			handler.addUVSetExposition(name, (unsigned int)index);
		}

		unsigned int n = 0;
		for(const TiXmlElement* v = embedded.FirstChildElement("vertex"); v; v = v->NextSiblingElement("vertex"))
			n = std::max(n, getVertNumTexcoordSets(*v));
		// Taking the maximum over all vertices keeps uvs[k] in parseVertex within bounds.
		uvs.resize(n);
		handler.setMaxNumTexcoordSets(n);

		uint32_t count = 0;
		for(const TiXmlElement* v = embedded.FirstChildElement("vertex"); v; v = v->NextSiblingElement("vertex"))
		{
			// The low 12 bits are zero at every 4096th vertex, which keeps the stop query cheap.
			if((++count & 4095) == 0)
				StopQuery::check(stop);
			parseVertex(*v, handler, scale);
		}
		for(const TiXmlElement* t = embedded.FirstChildElement("triangle_set"); t;
		    t = t->NextSiblingElement("triangle_set"))
			parseTriangleSet(*t, handler);
	}
	catch(const TinyXMLWrapperExcep& e)
	{
		throw TavrinModelParserExcep("TinyXmlWrapper: " + e.what());
	}
	handler.endOfModel();
}

void TavrinModelParser::parseVertex(const TiXmlElement& vertex, ModelLoadingStreamHandler& handler, float scale)
{
	// uvs is shared by all vertices, so without this reset a missing attribute would inherit the
	// previous vertex's pair.
	for(Vec2<float>& uv : uvs)
		uv = Vec2<float>(0.0f, 0.0f);
	bool have_pos = false, have_normal = false;
	Vec3<double> pos, normal;
	for(const TiXmlAttribute* a = vertex.FirstAttribute(); a; a = a->Next())
	{
		const char* name = a->Name();
		if(std::strcmp(name, "pos") == 0)
		{
			SceneLoader::parseVec3FromString(a->ValueStr(), pos);
			have_pos = true;
		}
		else if(std::strcmp(name, "normal") == 0)
		{
			SceneLoader::parseVec3FromString(a->ValueStr(), normal);
			have_normal = true;
		}
		else if(const int k = uvAttributeIndex(name); k >= 0)
			SceneLoader::parseVec2fFromString(a->ValueStr(), uvs[(size_t)k]);
	}
	if(!have_pos)
		throw TavrinModelParserExcep("Vertex element was missing 'pos' attribute.");
	// Sent even for a vertex without UV attributes. Skipping one would shift the later tuples
	// against their vertices, and parseTriangleSet passes the same three numbers for both.
	handler.addUVs(uvs);
	const Vec3<float> p = toFloat(pos);
	const Vec3<float> scaled(p.x * scale, p.y * scale, p.z * scale);
	if(have_normal)
		handler.addVertex(scaled, toFloat(normal));
	else
		handler.addVertex(scaled);
}

void TavrinModelParser::parseTriangleSet(const TiXmlElement& triangle_set, ModelLoadingStreamHandler& handler)
{
	const std::string name = TinyXmlWrapper::textChild(triangle_set, "material_name");
	std::map<std::string, unsigned int>::const_iterator it = materials.find(name);
	if(it == materials.end())
	{
		// The size is taken before the insertion, so numbers start at 0 without gaps. Sets using
		// "red", "blue", "red" get 0, 1, 0, and the handler hears of each name once.
		it = materials.insert(std::make_pair(name, (unsigned int)materials.size())).first;
		handler.addMaterialUsed(name);
	}
	const unsigned int material = it->second;

	uint32_t count = 0;
	for(const TiXmlElement* tri = triangle_set.FirstChildElement("tri"); tri; tri = tri->NextSiblingElement("tri"))
	{
		if((++count & 4095) == 0)
			StopQuery::check(stop);
		const TiXmlNode* text = tri->FirstChild();
		if(!text)
			throw TavrinModelParserExcep("Found 'tri' element with no text child.");
		std::istringstream in(text->ValueStr());
		unsigned int v[3];
		if(!(in >> v[0] >> v[1] >> v[2]))
			throw TavrinModelParserExcep("syntax error while parsing 'tri' element.");
		handler.addTriangle(v, v, material);
	}
}
