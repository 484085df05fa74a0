/*
 * Converts tone-mapping settings from and to XML. Reading starts from the defaults and overwrites
 * the values of those methods whose elements are present; writing emits the active method alone,
 * with makeElem turning each value into text.
 */
#include "qt/Tonemapping.h"

#include "scene_model/TavrinSceneParseUtils.h"
#include "utils/StringUtils.h"

#include <cstdio>
#include <cstdlib>
#include <tinyxml.h>

namespace Gui
{

// Escapes in a single pass over the value, so the ampersand of an inserted escape is not escaped
// again. The name is written as given.
template <>
std::string makeElem<std::string>(const std::string& name, const std::string& value)
{
	std::string text;
	text.reserve(value.size());
	for(const char c : value)
	{
		if(c == '&')
			text += "&amp;";
		else if(c == '<')
			text += "&lt;";
		else if(c == '>')
			text += "&gt;";
		else
			text += c;
	}
	return "<" + name + ">" + text + "</" + name + ">";
}

template <>
std::string makeElem<float>(const std::string& name, const float& value)
{
	// Six decimals where they give the value back; otherwise (tiny scales) enough digits to, so that
	// no scale is ever sent as 0.
	std::string text = floatToString(value);
	// For 1e-8 six decimals read back as 0, so it is sent as 9.99999994e-09. Nine significant
	// digits are enough to restore a finite float.
	if((float)std::strtod(text.c_str(), nullptr) != value)
	{
		char buf[32];
		std::snprintf(buf, sizeof(buf), "%.9g", (double)value);
		text = buf;
	}
	return "<" + name + ">" + text + "</" + name + ">";
}

Tonemapping::Tonemapping()
    : scale(1.0f)
    , pre_scale(4.0f)
    , post_scale(1.0f)
    , burn(6.0f)
    , ev_adjust(0.0f)
    , film_iso(200.0f)
    , response_function_path("data/camera_response_functions/dscs315.txt")
    , method(0)
{
}

// Delegating first gives every field its default, so a method without an element keeps usable
// values.
Tonemapping::Tonemapping(const TiXmlElement& elem)
    : Tonemapping()
{
	using Tavrin::TavrinSceneParseUtils;
	// The three tests are independent: if several elements are present all their values are read,
	// and the last one tested sets the method, camera over reinhard over linear.
	if(const TiXmlElement* linear = elem.FirstChildElement("linear"))
	{
		method = 0;
		scale = (float)TavrinSceneParseUtils::parseDouble(*linear, "scale");
	}
	if(const TiXmlElement* reinhard = elem.FirstChildElement("reinhard"))
	{
		method = 2;
		pre_scale = (float)TavrinSceneParseUtils::parseDouble(*reinhard, "pre_scale");
		post_scale = (float)TavrinSceneParseUtils::parseDouble(*reinhard, "post_scale");
		// As in a scene file: the burn may be left out.
		burn = (float)TavrinSceneParseUtils::parseDoubleWithDefault(*reinhard, "burn", 10.0);
	}
	if(const TiXmlElement* camera = elem.FirstChildElement("camera"))
	{
		method = 1;
		response_function_path = TavrinSceneParseUtils::parseString(*camera, "response_function_path");
		ev_adjust = (float)TavrinSceneParseUtils::parseDouble(*camera, "ev_adjust");
		film_iso = (float)TavrinSceneParseUtils::parseDouble(*camera, "film_iso");
	}
}

std::string Tonemapping::toXMLString() const
{
	std::string s = "<tonemapping>";
	if(method == 0)
		s += "<linear>" + makeElem("scale", scale) + "</linear>";
	else if(method == 2)
		s += "<reinhard>" + makeElem("pre_scale", pre_scale) + makeElem("post_scale", post_scale) +
		     makeElem("burn", burn) + "</reinhard>";
	else if(method == 1)
		s += "<camera>" + makeElem("ev_adjust", ev_adjust) + makeElem("film_iso", film_iso) +
		     makeElem("response_function_path", response_function_path) + "</camera>";
	return s + "</tonemapping>";
}

} // namespace Gui
