#pragma once

#include "scene_model/TavrinMaterial.h"
#include "scene_model/TavrinMaths.h"
#include "scene_model/TavrinSpectrum.h"
#include "utils/Reference.h"

#include <string>
#include <tinyxml.h>
#include <vector>

namespace Tavrin
{

class TavrinSceneParseUtilsExcep
{
public:
	explicit TavrinSceneParseUtilsExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};

// Readers of the scene object model: structure checks, value readers and the material,
// spectrum, texture and parameter element readers. Every message ends with the position
// suffix of the element concerned; every child element is checked against a list of the allowed names.
class TavrinSceneParseUtils
{
public:
	// "  (In element 'name', around line L, column C)", 1-based.
	static const std::string positionSuffix(const TiXmlNode& node);

	// Every child element's name must be in the null-terminated list; an empty list allows none.
	static void checkOnlyElements(const TiXmlNode& node, const char** names);
	// Exactly one child element, with a name from the null-terminated list.
	static void checkExactlyOneChild(const TiXmlNode& node, const char** names);
	// At most one of the named children; returns it, or null.
	static const TiXmlElement* getAtMostOneChildOf(const TiXmlNode& node, const char** names);

	// Value readers: (element, child name), reading the first child of that name.
	static const TiXmlElement& getChildElement(const TiXmlElement& e, const std::string& name);
	static const std::string parseString(const TiXmlElement& e, const std::string& name);
	static const std::string parseStringWithDefault(const TiXmlElement& e, const std::string& name,
	                                                const std::string& default_val);
	static double parseDouble(const TiXmlElement& e, const std::string& name);
	static double parseDoubleWithDefault(const TiXmlElement& e, const std::string& name, double default_val);
	static int parseInt(const TiXmlElement& e, const std::string& name);
	static int parseIntWithDefault(const TiXmlElement& e, const std::string& name, int default_val);
	static bool parseBool(const TiXmlElement& e, const std::string& name);
	static bool parseBoolWithDefault(const TiXmlElement& e, const std::string& name, bool default_val);
	static Reference<Tavrin::Vec2> parseVec2(const TiXmlElement& e, const std::string& name);
	static Reference<Tavrin::Vec3> parseVec3(const TiXmlElement& e, const std::string& name);
	static Reference<Tavrin::Matrix2> parseMatrix2(const TiXmlElement& e, const std::string& name);
	// Exactly count reals separated by white space; what names the value in messages.
	static void parseReals(const TiXmlElement& e, const std::string& name, int count, const std::string& what,
	                       double* out);
	// Any number of reals separated by white space.
	static void parseRealList(const TiXmlElement& e, const std::string& name, std::vector<double>& out);

	// e holds exactly one of "blackbody", "peak", "rgb", "uniform", "regular_tabulated".
	static Reference<TavrinSpectrum> parseSpectrum(const TiXmlElement& e);
	static Reference<TavrinTexture> parseTexture(const TiXmlElement& e);
	// e holds exactly one of "matrix", "axis_rotation".
	static Reference<TavrinRotation> parseRotation(const TiXmlElement& e);
	static Reference<TavrinTabulatedSpectralData> parseTabulatedSpectralData(const TiXmlElement& e);

	// Parameter child name of material element e; empty when absent. num_textures bounds texture_index.
	static Reference<TavrinWavelengthDependentParam>
	parseWavelengthDependentParam(const TiXmlElement& e, const std::string& name, size_t num_textures);
	static Reference<TavrinWavelengthIndependentParam>
	parseWavelengthIndependentParam(const TiXmlElement& e, const std::string& name, size_t num_textures);
	static Reference<TavrinDisplacementParam> parseDisplacementParam(const TiXmlElement& e, const std::string& name,
	                                                                 size_t num_textures);

	// Material kind readers, each taking the kind element.
	static Reference<TavrinDiffuse> parseDiffuse(const TiXmlElement& e);
	static Reference<TavrinDiffuseTransmitter> parseDiffuseTransmitter(const TiXmlElement& e);
	static Reference<TavrinPhong> parsePhong(const TiXmlElement& e);
	static Reference<TavrinSpecular> parseSpecular(const TiXmlElement& e);
	static Reference<TavrinGlossyTransparent> parseGlossyTransparent(const TiXmlElement& e);
	static Reference<TavrinOrenNayar> parseOrenNayar(const TiXmlElement& e);
	static Reference<TavrinBlend> parseBlendMaterial(const TiXmlElement& e);
	static Reference<TavrinNullMaterial> parseNullMaterial(const TiXmlElement& e);
};

} // namespace Tavrin
