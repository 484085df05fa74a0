#pragma once

#include "utils/Vec2.h"

#include <map>
#include <string>
#include <tinyxml.h>
#include <vector>

class ModelLoadingStreamHandler;
class StopQuery;

// Reader of the inline mesh form "embedded": "expose_uv_set" children (index, name), "vertex" elements with
// the attributes "pos", optional "normal" and "uv0" to "uv3", and "triangle_set" elements holding a
// "material_name" and "tri" children of three vertex indices. Every vertex gets a UV tuple of its own number, so
// a triangle's vertex indices are also its UV indices. Unknown children are ignored. One object reads one mesh.
// Errors: TavrinModelParserExcep (XML wrapper failures prefixed "TinyXmlWrapper: "); SceneLoaderExcep of the
// value readers and the handler's exceptions pass through.
// With a stop query, a stop asked for while the mesh streams throws StopRequested (looked at every few
// thousand elements).
class TavrinModelParser final
{
public:
	explicit TavrinModelParser(const StopQuery* stop = nullptr);

	void streamModel(const TiXmlNode& embedded, ModelLoadingStreamHandler& handler, float scale);

	// k + 1 for the highest "uvk" attribute present (k in 0..3), 0 when none is.
	static unsigned int getVertNumTexcoordSets(const TiXmlElement& vertex);

private:
	void parseVertex(const TiXmlElement& vertex, ModelLoadingStreamHandler& handler, float scale);
	void parseTriangleSet(const TiXmlElement& triangle_set, ModelLoadingStreamHandler& handler);

	std::vector<Vec2<float>> uvs;
	std::map<std::string, unsigned int> materials;
	const StopQuery* stop;
};
