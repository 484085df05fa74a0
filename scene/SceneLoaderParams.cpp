/*
 * Converts the Tavrin scene model's material parameters, textures and texture coordinate
 * generators into the objects the renderer uses. Each conversion picks the result from the runtime
 * type of its input, and a type it does not know ends in internalError. Textures become
 * TextureUnits owned by a TextureList in input order, which matters because texture parameters
 * refer to them by index. Spectrum and scalar parameters carry just that index, while displacement
 * parameters are also given pointers to the units. Two small parsers build a constant volume
 * parameter and a uniform phase function straight from XML.
 */
#include "lang/shaders/ShaderDisplaceMatParameter.h"
#include "lang/shaders/ShaderScalarMatParameter.h"
#include "lang/shaders/ShaderSpectrumMatParameter.h"
#include "materials/ConstantDisplaceMatParameter.h"
#include "materials/ConstantScalarMatParameter.h"
#include "materials/ConstantSpectrumMatParameter.h"
#include "materials/ConstantVolumeParameter.h"
#include "materials/DisplaceMatParameterExcep.h"
#include "materials/ScalarMatParameterExcep.h"
#include "materials/SpectrumMatParameterExcep.h"
#include "materials/SphericalEnvTexCoordGenerator.h"
#include "materials/SphericalTexCoordGenerator.h"
#include "materials/TextureDisplaceMatParameter.h"
#include "materials/TextureScalarMatParameter.h"
#include "materials/TextureServer.h"
#include "materials/TextureServerExcep.h"
#include "materials/TextureSpectrumMatParameter.h"
#include "materials/TextureUnit.h"
#include "materials/UVTexCoordGenerator.h"
#include "materials/UniformPhaseFunction.h"
#include "scene/SceneLoader.h"
#include "scene/ShaderBuildExcep.h"
#include "scene_model/TavrinParam.h"
#include "scene_model/TavrinSceneParseUtils.h"
#include "scene_model/TavrinTexCoordGenerator.h"
#include "scene_model/TavrinTexture.h"
#include "utils/FileUtils.h"

namespace
{

// Being noreturn lets the conversion functions end with this call instead of a return value.
[[noreturn]] void internalError()
{
	throw SceneLoaderExcep("Internal Error.");
}

} // namespace

// Borrowed pointers in list order; the list still owns the units. Growing the list does not
// invalidate them, since each unit has its own heap allocation, but destroying it does.
std::vector<TextureUnit*> TextureList::view() const
{
	std::vector<TextureUnit*> v;
	v.reserve(units.size());
	for(const std::unique_ptr<TextureUnit>& u : units)
		v.push_back(u.get());
	return v;
}

// Hands ownership to the caller, who must free the units. Pointers taken earlier with view point
// to the same units and stay good for as long as the new owner keeps them.
std::vector<TextureUnit*> TextureList::release()
{
	std::vector<TextureUnit*> v;
	// Reserving first means no push_back has to allocate after a unit has been released, when a
	// throw would leak it.
	v.reserve(units.size());
	for(std::unique_ptr<TextureUnit>& u : units)
		v.push_back(u.release());
	// Drops the emptied entries, so a later view returns an empty list and not null pointers.
	units.clear();
	return v;
}

Reference<SpectrumMatParameter>
SceneLoader::convertParam(SceneLoaderArgs& args, const Reference<Tavrin::TavrinWavelengthDependentParam>& param,
                          const TextureList&)
{
	const Tavrin::TavrinWavelengthDependentParam* p = param.getPointer();
	// A null parameter is one that was left out, and it stays null in the result; it is not an
	// error.
	if(!p)
		return Reference<SpectrumMatParameter>();
	if(const auto* c = dynamic_cast<const Tavrin::TavrinConstantWavelengthDependentParam*>(p))
		return Reference<SpectrumMatParameter>(new ConstantSpectrumMatParameter(convertSpectrum(c->spectrum)));
	// Only the index is passed on, so it is meaningful just as long as the units keep the order of
	// the model's textures.
	if(const auto* t = dynamic_cast<const Tavrin::TavrinTextureWavelengthDependentParam*>(p))
		return Reference<SpectrumMatParameter>(new TextureSpectrumMatParameter(t->texture_index));
	if(const auto* s = dynamic_cast<const Tavrin::TavrinShaderWavelengthDependentParam*>(p))
	{
		try
		{
			return Reference<SpectrumMatParameter>(new ShaderSpectrumMatParameter(s->shader, args.base_directory));
		}
		catch(const SpectrumMatParameterExcep& e)
		{
			// Shader failures get their own exception type, which lets a caller tell a shader that
			// does not build from a malformed scene.
			throw ShaderBuildExcep(e.what());
		}
	}
	internalError();
}

// Follows the same steps as the spectrum version for single-valued parameters: null stays null,
// then constant, texture and shader are tried in turn.
Reference<ScalarMatParameter>
SceneLoader::convertParam(SceneLoaderArgs& args, const Reference<Tavrin::TavrinWavelengthIndependentParam>& param,
                          const TextureList&)
{
	const Tavrin::TavrinWavelengthIndependentParam* p = param.getPointer();
	if(!p)
		return Reference<ScalarMatParameter>();
	if(const auto* c = dynamic_cast<const Tavrin::TavrinConstantWavelengthIndependentParam*>(p))
		return Reference<ScalarMatParameter>(new ConstantScalarMatParameter((float)c->value));
	if(const auto* t = dynamic_cast<const Tavrin::TavrinTextureWavelengthIndependentParam*>(p))
		return Reference<ScalarMatParameter>(new TextureScalarMatParameter(t->texture_index));
	if(const auto* s = dynamic_cast<const Tavrin::TavrinShaderWavelengthIndependentParam*>(p))
	{
		try
		{
			return Reference<ScalarMatParameter>(new ShaderScalarMatParameter(s->shader, args.base_directory));
		}
		catch(const ScalarMatParameterExcep& e)
		{
			throw ShaderBuildExcep(e.what());
		}
	}
	internalError();
}

// Differs from the two versions above in its texture case, which needs the units themselves and so
// requires convertTextures to have run for this material first.
Reference<DisplaceMatParameter> SceneLoader::convertParam(SceneLoaderArgs& args,
                                                          const Reference<Tavrin::TavrinDisplacementParam>& param,
                                                          const TextureList& textures)
{
	const Tavrin::TavrinDisplacementParam* p = param.getPointer();
	if(!p)
		return Reference<DisplaceMatParameter>();
	if(const auto* c = dynamic_cast<const Tavrin::TavrinConstantDisplacementParam*>(p))
		return Reference<DisplaceMatParameter>(new ConstantDisplaceMatParameter(c->value));
	if(const auto* t = dynamic_cast<const Tavrin::TavrinTextureDisplacementParam*>(p))
	{
		// With two units, indices 0 and 1 pass and 2 is refused.
		if(t->texture_index >= textures.units.size()) // bounded by the object-model reader; checked once more
			internalError();
		// The parameter is given borrowed pointers, so the units must outlive its use of them,
		// also after release has moved them to another owner.
		return Reference<DisplaceMatParameter>(new TextureDisplaceMatParameter(textures.view(), t->texture_index));
	}
	if(const auto* s = dynamic_cast<const Tavrin::TavrinShaderDisplacementParam*>(p))
	{
		try
		{
			return Reference<DisplaceMatParameter>(new ShaderDisplaceMatParameter(s->shader, args.base_directory));
		}
		catch(const DisplaceMatParameterExcep& e)
		{
			throw ShaderBuildExcep(e.what());
		}
	}
	internalError();
}

// Loads each texture through the texture server and wraps it in a unit with its coefficients,
// exponent, UV set and coordinate generator. Output position i always corresponds to input
// position i.
TextureList SceneLoader::convertTextures(SceneLoaderArgs& args,
                                         const std::vector<Reference<Tavrin::TavrinTexture>>& textures,
                                         PrintOutput& print_output)
{
	TextureList list; // frees the units made so far when a later one fails
	for(const Reference<Tavrin::TavrinTexture>& ref : textures)
	{
		// A null entry stops the conversion. Skipping it would shift the later units down by one
		// and make the stored texture indices point at the wrong ones.
		if(ref.isNull())
			internalError();
		const Tavrin::TavrinTexture& t = *ref;
		// Texture paths are resolved against the scene directory, whereas shader parameters are
		// given the base directory.
		const std::string path = FileUtils::join(args.scene_directory, t.path);
		TextureServer* server = TextureServer::instance;
		if(!server)
			throw SceneLoaderExcep("Failed to load texture '" + path + "': no texture server.");
		Reference<Map2D> map;
		try
		{
			map = server->getTexForPath(path);
		}
		catch(const TextureServerExcep& e)
		{
			throw SceneLoaderExcep("Failed to load texture '" + path + "': " + e.what());
		}
		// Converted before the unit is made; if it throws, the list's destructor frees the units
		// added so far.
		std::unique_ptr<TexCoordGenerator> generator = convertTexCoordGenerator(t.tex_coord_generation);
		list.units.push_back(std::make_unique<TextureUnit>(map, (float)t.a, (float)t.b, (float)t.c, t.uv_set,
		                                                   (float)t.exponent, std::move(generator), print_output));
	}
	return list;
}

// Chooses the generator by runtime type. A null input fails every cast, since dynamic_cast of null
// gives null, and so ends in internalError: unlike a material parameter, a texture's generator is
// not optional.
std::unique_ptr<TexCoordGenerator>
SceneLoader::convertTexCoordGenerator(const Reference<Tavrin::TavrinTexCoordGenerator>& generator)
{
	const Tavrin::TavrinTexCoordGenerator* g = generator.getPointer();
	if(const auto* uv = dynamic_cast<const Tavrin::TavrinUVTexCoordGenerator*>(g))
		return std::make_unique<UVTexCoordGenerator>(convertMatrix2(uv->matrix), convertVec2(uv->translation));
	if(const auto* s = dynamic_cast<const Tavrin::TavrinSphericalTexCoordGenerator*>(g))
		return std::make_unique<SphericalTexCoordGenerator>(convertRotation(s->rotation));
	if(const auto* s = dynamic_cast<const Tavrin::TavrinSphericalEnvTexCoordGenerator*>(g))
		return std::make_unique<SphericalEnvTexCoordGenerator>(convertRotation(s->rotation));
	internalError();
}

// Expects the spectrum element itself, not the parent that contains it.
Reference<VolumeParameter> SceneLoader::parseConstantVolumeParameter(const TiXmlElement& spectrum)
{
	return Reference<VolumeParameter>(new ConstantVolumeParameter(parseSpectrum(&spectrum)));
}

std::unique_ptr<PhaseFunction> SceneLoader::parseUniformPhaseFunction(const TiXmlNode* uniform)
{
	// A list holding only the terminator allows no child at all, as a uniform phase function has
	// no settings.
	static const char* none[] = {nullptr};
	checkOnlyElements(*uniform, none);
	return std::make_unique<UniformPhaseFunction>();
}
