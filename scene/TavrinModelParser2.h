#pragma once

#include "utils/Vec2.h"

#include <string>
#include <tinyxml.h>
#include <vector>

class ModelLoadingStreamHandler;
class StopQuery;

// Reader of the compact inline mesh form "embedded_2", whose children stream in document order: "v" (attributes
// "p", optional "n"), "uvs" (optional "uv0" to "uv3"), "t" ("v" and "m" required, "uv" optional, 0 0 0 by
// default), "used_material_name" (text) and "expose_uv_set" (index, name). UV tuples are numbered in the order of
// the "uvs" elements; a pair no "uvs" element has set yet is (0, 0), and a pair keeps its value until an element
// sets it again. Errors: TavrinModelParser2Excep; the value readers' SceneLoaderExcep and the handler's
// exceptions pass through. One object reads one mesh.
// With a stop query, a stop asked for while the mesh streams throws StopRequested (looked at every few
// thousand elements).
class TavrinModelParser2 final
{
public:
	explicit TavrinModelParser2(const StopQuery* stop = nullptr);

	void streamModel(const TiXmlNode& embedded_2, ModelLoadingStreamHandler& handler, float scale);

	// k + 1 for the highest "uvk" attribute present (k in 0..3), 0 when none is.
	static unsigned int getNumTexcoordSets(const TiXmlElement& uvs_element);

private:
	void parseVertex(const TiXmlElement& v, ModelLoadingStreamHandler& handler, float scale);
	void parseUVs(const TiXmlElement& uvs_element, ModelLoadingStreamHandler& handler);
	void parseTriangle(const TiXmlElement& t, ModelLoadingStreamHandler& handler);
	void parseMaterialName(const TiXmlElement& used_material_name, ModelLoadingStreamHandler& handler);

	std::vector<Vec2<float>> uvs;
	const StopQuery* stop;
};
