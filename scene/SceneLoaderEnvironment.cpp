/*
 * Builds the background that surrounds the scene from a picture, a plain spectrum or a sky model,
 * and reads the emission scalings of lights. Each kind of background becomes a material that is
 * handed to the world through setBackgroundMaterial, and a WorldExcep from there is rethrown as
 * SceneLoaderExcep. The two picture layouts share envMapMaterial and differ in the texture
 * coordinate generator they give it. The emission helpers stand apart: they only turn XML into
 * numbers for their callers.
 */
#include "geometry/SkyLight.h"
#include "geometry/shading/SkyMaterial.h"
#include "materials/ConstantSpectrumMatParameter.h"
#include "materials/Diffuse.h"
#include "materials/MaterialExcep.h"
#include "materials/SphericalEnvTexCoordGenerator.h"
#include "materials/SphericalTexCoordGenerator.h"
#include "materials/TextureServer.h"
#include "materials/TextureServerExcep.h"
#include "materials/TextureSpectrumMatParameter.h"
#include "materials/TextureUnit.h"
#include "scene/SceneLoader.h"
#include "scene/World.h"
#include "spectral/UniformSpectrum.h"
#include "utils/FileUtils.h"
#include "utils/TinyXmlWrapper.h"

#include <cmath>

void SceneLoader::parseEnvMap(const TiXmlElement* env_map, World& world, const std::string& scene_directory,
                              PrintOutput& out)
{
	static const char* kinds[] = {"latlong", "spherical", nullptr};
	// Guarantees that one of the two children is present, so the else branch below can pass its
	// lookup on without a null test.
	checkExactlyOneChild(*env_map, kinds);
	if(const TiXmlElement* l = env_map->FirstChildElement("latlong"))
		parseLatLongEnvMap(l, world, scene_directory, out);
	else
		parseSphericalEnvMap(env_map->FirstChildElement("spherical"), world, scene_directory, out);
}

namespace
{

// The environment-map material: the picture as emission through the generator, scaled by gain.
Reference<Material> envMapMaterial(const TiXmlNode& e, const std::string& scene_directory, PrintOutput& out,
                                   std::unique_ptr<TexCoordGenerator> generator)
{
	const float gain = SceneLoader::parseFloat(e, "gain");
	const std::string path = FileUtils::join(scene_directory, TinyXmlWrapper::textChild(e, "path"));
	Reference<Map2D> map;
	try
	{
		// Thrown inside the try so that a missing server is reported like a failed load, with the
		// picture's path and the element's place.
		if(!TextureServer::instance)
			throw TextureServerExcep("no texture server.");
		map = TextureServer::instance->getTexForPath(path);
	}
	catch(const TextureServerExcep& x)
	{
		throw SceneLoaderExcep("Failed to load texture '" + path + "' " + SceneLoader::elemContext(e) + ": " +
		                       x.what());
	}
	TextureList textures;
	// This is the only unit, so it has index 0, the index that the TextureSpectrumMatParameter
	// below refers to. The generator is moved into it and can't be used afterwards.
	textures.units.push_back(
	    std::make_unique<TextureUnit>(map, 0.0f, 1.0f, 0.0f, "default", 1.0f, std::move(generator), out));
	const Reference<SpectrumMatParameter> base_emission(
	    new ConstantSpectrumMatParameter(Reference<Spectrum>(new UniformSpectrum(gain))));
	const Reference<SpectrumMatParameter> emission(new TextureSpectrumMatParameter(0));
	// Apart from the textures, only the two emission parameters are given; the spectrum and
	// displacement parameters are left as null references.
	return Reference<Material>(new Diffuse(textures.release(), Reference<SpectrumMatParameter>(),
	                                       Reference<DisplaceMatParameter>(), Reference<DisplaceMatParameter>(),
	                                       base_emission, emission, 0, false));
}

} // namespace

void SceneLoader::parseLatLongEnvMap(const TiXmlNode* latlong, World& world, const std::string& scene_directory,
                                     PrintOutput& out)
{
	static const char* allowed[] = {"gain", "path", nullptr};
	checkOnlyElements(*latlong, allowed);
	// The identity matrix leaves the picture in its own orientation, as it does for the spherical
	// layout.
	const Reference<Material> material = envMapMaterial(
	    *latlong, scene_directory, out, std::make_unique<SphericalTexCoordGenerator>(Matrix3<float>::identity()));
	try
	{
		world.setBackgroundMaterial(material);
	}
	catch(const WorldExcep& e)
	{
		throw SceneLoaderExcep(e.what() + " " + elemContext(*latlong));
	}
}

// Follows the same path as the latlong layout with another generator, and also translates a
// MaterialExcep, so callers have one exception type to handle.
void SceneLoader::parseSphericalEnvMap(const TiXmlElement* spherical, World& world, const std::string& scene_directory,
                                       PrintOutput& out)
{
	static const char* allowed[] = {"gain", "path", "width", nullptr};
	checkOnlyElements(*spherical, allowed);
	Reference<Material> material;
	try
	{
		material = envMapMaterial(*spherical, scene_directory, out,
		                          std::make_unique<SphericalEnvTexCoordGenerator>(Matrix3<float>::identity()));
	}
	catch(const MaterialExcep& e)
	{
		throw SceneLoaderExcep(e.what() + "  " + elemContext(*spherical));
	}
	try
	{
		world.setBackgroundMaterial(material);
	}
	catch(const WorldExcep& e)
	{
		throw SceneLoaderExcep(e.what() + "  " + elemContext(*spherical));
	}
}

// The directory parameter is unnamed because a spectrum needs no file.
void SceneLoader::parseBackground(const TiXmlNode* background, World& world, const std::string&)
{
	static const char* allowed[] = {"spectrum", nullptr};
	checkOnlyElements(*background, allowed);
	const TiXmlElement* spectrum_elem = background->FirstChildElement("spectrum");
	if(!spectrum_elem)
		throw SceneLoaderExcep("No 'spectrum' element found in background element. " + elemContext(*background));
	const Reference<SpectrumMatParameter> base_emission(new ConstantSpectrumMatParameter(parseSpectrum(spectrum_elem)));
	// The texture list is empty and the second emission parameter is null, so the constant
	// spectrum is the only emission given, the same in all directions.
	const Reference<Material> material(new Diffuse({}, Reference<SpectrumMatParameter>(),
	                                               Reference<DisplaceMatParameter>(), Reference<DisplaceMatParameter>(),
	                                               base_emission, Reference<SpectrumMatParameter>(), 0, false));
	try
	{
		world.setBackgroundMaterial(material);
	}
	catch(const WorldExcep& e)
	{
		throw SceneLoaderExcep(e.what());
	}
}

void SceneLoader::parseSkyLight(const TiXmlNode* skylight, World& world, PrintOutput& out)
{
	static const char* allowed[] = {"sundir", "turbidity", "extra_atmospheric", "sky_layer", "sun_layer", nullptr};
	checkOnlyElements(*skylight, allowed);
	// sundir and turbidity have no fallback here, while the three values after them default to
	// false and layer 0.
	const Vec3<double> sundir = parseVec3(*skylight, "sundir");
	const double turbidity = parseDouble(*skylight, "turbidity");
	const bool extra_atmospheric = parseBoolWithDefault(*skylight, "extra_atmospheric", false);
	const int sky_layer = parseIntWithDefault(*skylight, "sky_layer", 0);
	const int sun_layer = parseIntWithDefault(*skylight, "sun_layer", 0);

	// The direction may be given at any usable length and is scaled to length 1: (0, 3, 4) has
	// length 5 and becomes (0, 0.6, 0.8).
	const double len = std::sqrt(sundir.x * sundir.x + sundir.y * sundir.y + sundir.z * sundir.z);
	// The negated comparison catches NaN as well as zero. The second test catches overflow: a
	// component of 1e200 squares to infinity, and dividing by that would give a zero vector.
	if(!(len > 0.0) || !std::isfinite(len))
		throw SceneLoaderExcep("skylight sundir must have non-zero length.  " + elemContext(*skylight));
	const Vec3<double> unit(sundir.x / len, sundir.y / len, sundir.z / len);

	std::unique_ptr<SkyModelInterface> sky = std::make_unique<SkyLight>(unit, turbidity, extra_atmospheric, out);
	// The material takes over ownership of the sky model; sky is empty after the move.
	const Reference<Material> material(
	    new SkyMaterial(std::move(sky), (unsigned int)sky_layer, (unsigned int)sun_layer));
	try
	{
		world.setBackgroundMaterial(material);
	}
	catch(const WorldExcep& e)
	{
		throw SceneLoaderExcep("WorldExcep: " + e.what() + " " + elemContext(*skylight));
	}
}

// Fills scales so that the entry at a material's index describes that material. The indices in
// material_indices must lie below num_materials.
void SceneLoader::parseEmitterScalings(const TiXmlNode* parent, int num_materials,
                                       const std::map<std::string, unsigned int>& material_indices,
                                       std::vector<EmitterScale>& scales)
{
	// Must come before the loop, which writes by index. A negative count is treated as zero, and a
	// material that no emission_scale names keeps the entry it has after the resize.
	scales.resize((size_t)std::max(0, num_materials));
	static const char* allowed[] = {"material_name", "measure", "value", nullptr};
	for(const TiXmlElement* e = parent->FirstChildElement("emission_scale"); e;
	    e = e->NextSiblingElement("emission_scale"))
	{
		checkOnlyElements(*e, allowed);
		const std::string name = TinyXmlWrapper::textChild(*e, "material_name");
		const std::string measure = TinyXmlWrapper::textChild(*e, "measure");
		const double value = parseDouble(*e, "value");
		const std::map<std::string, unsigned int>::const_iterator it = material_indices.find(name);
		if(it == material_indices.end())
			throw SceneLoaderExcep("No such material '" + name + "'");
		// The measure is stored as a code from 1 to 4, so code that reads EmitterScale must use
		// the same numbering.
		int m;
		if(measure == "luminous_flux")
			m = 1;
		else if(measure == "luminous_intensity")
			m = 2;
		else if(measure == "luminance")
			m = 3;
		else if(measure == "luminous_emittance")
			m = 4;
		else
			throw SceneLoaderExcep("No such measure '" + measure + "'");
		assert(it->second < scales.size());
		// If two elements name the same material, the later one overwrites the earlier.
		scales[it->second].measure = m;
		scales[it->second].value = value;
	}
}

// Both values are taken as given and multiplied. With efficacy in lumens per watt and power in
// watts the result is a luminous flux: 15 times 100 gives 1500 lumens.
double SceneLoader::parseEfficiacyScale(const TiXmlNode* efficacy_scale)
{
	static const char* allowed[] = {"overall_luminous_efficacy", "power_drawn", nullptr};
	checkOnlyElements(*efficacy_scale, allowed);
	const double efficacy = parseDouble(*efficacy_scale, "overall_luminous_efficacy");
	const double power = parseDouble(*efficacy_scale, "power_drawn");
	return efficacy * power;
}
