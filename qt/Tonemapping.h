#pragma once

#include <string>

class TiXmlElement;

namespace Gui
{

// "<name>text</name>": the text of a string is the value with &, < and > escaped; a float is
// written with six decimals.
template <class T>
std::string makeElem(const std::string& name, const T& value);

template <>
std::string makeElem<std::string>(const std::string& name, const std::string& value);
template <>
std::string makeElem<float>(const std::string& name, const float& value);

// The tone-mapping settings the imaging panel edits, read from and written as a
// "tonemapping" element. Every method's values are kept whatever the active method.
class Tonemapping
{
public:
	Tonemapping();
	// Reads a "tonemapping" element; throws Tavrin::TavrinSceneParseUtilsExcep on a missing or
	// malformed child of a present method element.
	explicit Tonemapping(const TiXmlElement& elem);

	// The fragment of the active method only; an unknown method gives an empty element.
	std::string toXMLString() const;

	float scale;
	float pre_scale;
	float post_scale;
	float burn;
	float ev_adjust;
	float film_iso;
	std::string response_function_path;
	int method; // 0 linear, 1 camera, 2 Reinhard
};

} // namespace Gui
