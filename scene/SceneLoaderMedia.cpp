/*
 * Builds the media of a scene from XML and hands them to the load context by name. parseMedium
 * picks one of four kinds and passes on the name and precedence; the kind's parser returns the new
 * Medium in a unique_ptr. A basic medium is assembled from volume parameters, which are constant
 * or computed by a shader, and an optional phase function from parseSSS, while the other kinds
 * need only a few values. Materials look media up by name while they are built, so a medium has to
 * be parsed before them.
 */
#include "lang/shaders/ShaderVolumeParameter.h"
#include "materials/AtmosphereMedium.h"
#include "materials/BasicMedium.h"
#include "materials/ConstantVolumeParameter.h"
#include "materials/Dermis.h"
#include "materials/Epidermis.h"
#include "materials/HenyeyGreensteinPhaseFunction.h"
#include "materials/UniformPhaseFunction.h"
#include "scene/SceneLoader.h"
#include "spectral/UniformSpectrum.h"
#include "utils/Exception.h"
#include "utils/TinyXmlWrapper.h"

void SceneLoader::parseMedium(const TiXmlNode* medium, SceneLoadContext& context) const
{
	// checkOnlyElements receives the array without a length, so the closing nullptr marks its end.
	// A new element name has to go before it.
	static const char* allowed[] = {"name", "precedence", "basic", "dermis", "epidermis", "atmosphere", nullptr};
	checkOnlyElements(*medium, allowed);
	const int precedence = parseIntWithDefault(*medium, "precedence", 2);

	const TiXmlElement* basic = medium->FirstChildElement("basic");
	const TiXmlElement* dermis = medium->FirstChildElement("dermis");
	const TiXmlElement* epidermis = medium->FirstChildElement("epidermis");
	const TiXmlElement* atmosphere = medium->FirstChildElement("atmosphere");
	// The last else of the dispatch below takes atmosphere without testing it and depends on this
	// check. If several kinds are present, the first in the order basic, dermis, epidermis,
	// atmosphere is used and the others are ignored.
	if(!basic && !dermis && !epidermis && !atmosphere)
		throw SceneLoaderExcep("Medium type not found. " + elemContext(*medium));

	const std::string name = TinyXmlWrapper::textChild(*medium, "name");
	std::unique_ptr<Medium> m;
	if(basic)
		m = parseBasicMedium(basic, context, name, precedence);
	else if(dermis)
		m = parseDermis(dermis, context, name, precedence);
	else if(epidermis)
		m = parseEpidermis(epidermis, context, name, precedence);
	else
		m = parseAtmosphereMedium(atmosphere, context, name, precedence);
	// Ownership moves to the context here, and m is empty afterwards.
	context.addMedium(name, std::move(m));
}

std::unique_ptr<Medium> SceneLoader::parseBasicMedium(const TiXmlNode* basic, SceneLoadContext&,
                                                      const std::string& name, int precedence) const
{
	static const char* allowed[] = {"ior",
	                                "cauchy_b_coeff",
	                                "absorption_coefficient_spectrum",
	                                "absorption_coefficient",
	                                "subsurface_scattering",
	                                "step_size",
	                                nullptr};
	checkOnlyElements(*basic, allowed);
	// Without a subsurface_scattering element, the phase function stays null and scattering is a
	// constant zero spectrum. BasicMedium therefore has to accept a null phase function.
	std::unique_ptr<PhaseFunction> phase;
	Reference<VolumeParameter> scattering;
	if(const TiXmlElement* sss = basic->FirstChildElement("subsurface_scattering"))
		parseSSS(sss, phase, scattering);
	else
		scattering =
		    Reference<VolumeParameter>(new ConstantVolumeParameter(Reference<Spectrum>(new UniformSpectrum(0.0f))));

	Reference<VolumeParameter> absorption;
	// The spectrum form wins when both elements are given. It is read directly as a constant,
	// while absorption_coefficient wraps a constant or shader child.
	if(const TiXmlElement* a = basic->FirstChildElement("absorption_coefficient_spectrum"))
		absorption = parseConstantVolumeParameter(*a);
	else
		absorption = parseVolumeParameter(*basic, "absorption_coefficient");

	const float ior = parseFloat(*basic, "ior");
	const float cauchy_b_coeff = parseFloat(*basic, "cauchy_b_coeff");
	const float step_size = parseFloatWithDefault(*basic, "step_size", 0.1f);
	return std::make_unique<BasicMedium>(name, precedence, ior, cauchy_b_coeff, absorption, std::move(phase),
	                                     scattering, step_size);
}

// The two out parameters are assigned only at the end, so an exception on the way leaves the
// caller's values as they were. As in parseBasicMedium, the spectrum form of the coefficient takes
// precedence.
void SceneLoader::parseSSS(const TiXmlNode* sss, std::unique_ptr<PhaseFunction>& phase_out,
                           Reference<VolumeParameter>& scattering_out) const
{
	static const char* allowed[] = {"scattering_coefficient", "scattering_coefficient_spectrum", "phase_function",
	                                nullptr};
	checkOnlyElements(*sss, allowed);
	Reference<VolumeParameter> scattering;
	if(const TiXmlElement* s = sss->FirstChildElement("scattering_coefficient_spectrum"))
		scattering = parseConstantVolumeParameter(*s);
	else
		scattering = parseVolumeParameter(*sss, "scattering_coefficient");

	const TiXmlElement* phase_elem = getChildElement(sss, "phase_function");
	static const char* kinds[] = {"uniform", "henyey_greenstein", nullptr};
	// The else branch below passes the henyey_greenstein lookup on untested, so it relies on this
	// check to reject an element that has neither kind.
	checkExactlyOneChild(*phase_elem, kinds);
	std::unique_ptr<PhaseFunction> phase;
	if(const TiXmlElement* u = phase_elem->FirstChildElement("uniform"))
		phase = parseUniformPhaseFunction(u);
	else
		phase = parseHenyeyGreensteinPhaseFunction(phase_elem->FirstChildElement("henyey_greenstein"));
	phase_out = std::move(phase);
	scattering_out = scattering;
}

// Reads the child called child_name as a constant or, failing that, as a shader; constant wins if
// both are there. An element with neither is an error, and that message carries no element
// context.
Reference<VolumeParameter> SceneLoader::parseVolumeParameter(const TiXmlNode& parent,
                                                             const std::string& child_name) const
{
	const TiXmlElement* e = getChildElement(&parent, child_name);
	static const char* allowed[] = {"constant", "shader", nullptr};
	checkOnlyElements(*e, allowed);
	if(const TiXmlElement* c = e->FirstChildElement("constant"))
		return parseConstantVolumeParameter(*c);
	if(const TiXmlElement* s = e->FirstChildElement("shader"))
		return parseShaderVolumeParameter(*s);
	throw SceneLoaderExcep("invalid volume parameter type.");
}

Reference<VolumeParameter> SceneLoader::parseShaderVolumeParameter(const TiXmlElement& shader) const
{
	// The program is read from a child that is itself called shader, inside the outer shader
	// element.
	const std::string program = TinyXmlWrapper::textChild(shader, "shader");
	const bool wavelength_dependent = parseBool(shader, "wavelength_dependent");
	try
	{
		// base_directory is the loader's own member, as this method gets no SceneLoaderArgs. A
		// Tavrin::Exception from the constructor is passed on as a SceneLoaderExcep with its
		// message unchanged.
		return Reference<VolumeParameter>(new ShaderVolumeParameter(program, base_directory, wavelength_dependent));
	}
	catch(const Tavrin::Exception& e)
	{
		throw SceneLoaderExcep(e.what());
	}
}

std::unique_ptr<PhaseFunction> SceneLoader::parseHenyeyGreensteinPhaseFunction(const TiXmlNode* hg)
{
	static const char* allowed[] = {"g_spectrum", nullptr};
	checkOnlyElements(*hg, allowed);
	return std::make_unique<HenyeyGreensteinPhaseFunction>(parseSpectrum(getChildElement(hg, "g_spectrum")));
}

std::unique_ptr<Medium> SceneLoader::parseDermis(const TiXmlNode* dermis, SceneLoadContext&, const std::string& name,
                                                 int precedence) const
{
	static const char* allowed[] = {"hemoglobin_fraction", nullptr};
	checkOnlyElements(*dermis, allowed);
	return std::make_unique<Dermis>(name, precedence, parseFloat(*dermis, "hemoglobin_fraction"));
}

std::unique_ptr<Medium> SceneLoader::parseEpidermis(const TiXmlNode* epidermis, SceneLoadContext&,
                                                    const std::string& name, int precedence) const
{
	static const char* allowed[] = {"melanin_fraction", "melanin_type_blend", nullptr};
	checkOnlyElements(*epidermis, allowed);
	// Reading into locals fixes the order, so a bad melanin_fraction is reported before a bad
	// melanin_type_blend. Reads placed among the constructor arguments would have no set order.
	const float fraction = parseFloat(*epidermis, "melanin_fraction");
	const float blend = parseFloat(*epidermis, "melanin_type_blend");
	return std::make_unique<Epidermis>(name, precedence, fraction, blend);
}

std::unique_ptr<Medium> SceneLoader::parseAtmosphereMedium(const TiXmlNode* atmosphere, SceneLoadContext&,
                                                           const std::string& name, int precedence) const
{
	static const char* allowed[] = {"turbidity", "center", nullptr};
	checkOnlyElements(*atmosphere, allowed);
	const Vec4f centre = parseVec4fPosition(*atmosphere, "center");
	const float turbidity = parseFloat(*atmosphere, "turbidity");
	return std::make_unique<AtmosphereMedium>(name, precedence, turbidity, centre);
}
