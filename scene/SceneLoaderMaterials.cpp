/*
 * Turns the XML material elements of a scene into Material objects and registers them by name in
 * the load context. parseMaterial checks the element, bundles the loader state into
 * SceneLoaderArgs and lets parseMaterialKind pick the parser for the kind. Apart from the null and
 * measured kinds, a parser reads an object model from the element and then, inside build, converts
 * textures first and parameters next and constructs the material last. Exceptions caught on the
 * way are rethrown as SceneLoaderExcep. Media, and the materials a blend names, are looked up in
 * the context, so they must be there before the material that uses them.
 */
#include "materials/AdaptiveMeasuredBRDFData.h"
#include "materials/AdaptiveMeasuredBRDFDataExcep.h"
#include "materials/BlendMaterial.h"
#include "materials/Diffuse.h"
#include "materials/DiffuseTransmitter.h"
#include "materials/MaterialExcep.h"
#include "materials/MeasuredBRDFMaterial.h"
#include "materials/NullMaterial.h"
#include "materials/OrenNayar.h"
#include "materials/Phong.h"
#include "materials/Specular.h"
#include "materials/Translucent.h"
#include "scene/SceneLoader.h"
#include "scene/ShaderBuildExcep.h"
#include "scene_model/TavrinMaterial.h"
#include "scene_model/TavrinSceneParseUtils.h"
#include "utils/FileUtils.h"
#include "utils/TinyXmlWrapper.h"

#include <cstdint>
#include <string>

namespace TPU = Tavrin;

namespace
{

// A shading evaluation of a blend recurses through its levels and, where the factor is strictly between 0
// and 1, visits both children: the loader bounds the levels (the recursion's depth) and the materials visited.
constexpr unsigned int max_blend_depth = 64;
// Depth alone doesn't bound the work, since a shared material is visited once per path. If each
// blend uses the previous one for both of its children, the paths to the bottom material double
// per level: ten levels give 1024 paths and eleven give 2048, over this limit although eleven is
// far below max_blend_depth.
constexpr uint64_t max_blend_reach = 1024;

// Runs an object-model reader, passing its message on unchanged.
template <class F>
auto parseObjectModel(F f, const TiXmlElement& e) -> decltype(f(e))
{
	// The return type follows f, so one wrapper serves readers that yield different model types.
	// It runs before build is entered, which is why a reader's message gets no kind prefix.
	try
	{
		return f(e);
	}
	catch(const Tavrin::TavrinSceneParseUtilsExcep& x)
	{
		throw SceneLoaderExcep(x.what());
	}
}

// Builds the material, wrapping a MaterialExcep with the kind's prefix and the element context.
template <class F>
Reference<Material> build(const std::string& prefix, const TiXmlElement& e, F f)
{
	// Only MaterialExcep is rewritten. SceneLoaderExcep has no base class, so one thrown inside f,
	// by findMedium for example, passes this catch and keeps its own wording instead of being
	// prefixed a second time.
	try
	{
		return f();
	}
	catch(const MaterialExcep& x)
	{
		throw SceneLoaderExcep(prefix + x.what() + "  " + SceneLoader::elemContext(e));
	}
}

// Looks up a medium for the kinds that have an internal one; the kind string only serves the
// message. The medium must be in the context already, because the lookup happens while the
// material is being built and isn't retried later.
const Medium* findMedium(SceneLoaderArgs& args, const std::string& kind, const std::string& name, const TiXmlElement& e)
{
	if(!args.load_context.media.isInserted(name))
		throw SceneLoaderExcep("Error while parsing " + kind + ": medium with name '" + name +
		                       "' not already defined in scene file. " + SceneLoader::elemContext(e));
	return args.load_context.media.getValue(name);
}

// The material of the first kind element the material element holds.
Reference<Material> parseMaterialKind(SceneLoaderArgs& args, const TiXmlNode& material_node, bool background)
{
	const TiXmlNode* material = &material_node;
	Reference<Material> result;
	// The tests run in this order and the first match wins, whatever the order in the XML. An
	// element with phong written before diffuse yields the diffuse material, and the phong element
	// isn't looked at.
	if(const TiXmlElement* k = material->FirstChildElement("diffuse"))
		result = SceneLoader::parseDiffuse(args, k, background);
	else if(const TiXmlElement* k = material->FirstChildElement("diffuse_transmitter"))
		result = SceneLoader::parseDiffuseTransmitter(args, k);
	else if(const TiXmlElement* k = material->FirstChildElement("phong"))
		result = SceneLoader::parsePhong(args, k, background);
	else if(const TiXmlElement* k = material->FirstChildElement("specular"))
		result = SceneLoader::parseSpecular(args, k);
	else if(const TiXmlElement* k = material->FirstChildElement("null_material"))
		result = SceneLoader::parseNullMaterial(args, k);
	else if(const TiXmlElement* k = material->FirstChildElement("blend"))
		result = SceneLoader::parseBlendMaterial(args, k);
	else if(const TiXmlElement* k = material->FirstChildElement("glossy_transparent"))
		result = SceneLoader::parseTranslucent(args, k);
	else if(const TiXmlElement* k = material->FirstChildElement("oren_nayar"))
		result = SceneLoader::parseOrenNayar(args, k);
	else if(const TiXmlElement* k = material->FirstChildElement("measured"))
		result = SceneLoader::parseMeasuredBRDFMaterial(args, k);
	else
		throw SceneLoaderExcep("no material element of any type found " + SceneLoader::elemContext(*material));
	return result;
}

} // namespace

// With background set, the albedo isn't converted and Diffuse receives a null reference for it.
// The element is still read in full by the object-model reader, so a malformed one fails either
// way.
Reference<Material> SceneLoader::parseDiffuse(SceneLoaderArgs& args, const TiXmlElement* e, bool background)
{
	const std::string prefix = "Error while parsing diffuse material: ";
	const Reference<TPU::TavrinDiffuse> d = parseObjectModel(TPU::TavrinSceneParseUtils::parseDiffuse, *e);
	return build(
	    prefix, *e,
	    [&]()
	    {
		    // The textures come first because convertParam needs the list. It stays a local until
		    // the constructor call, so if a conversion throws, the list goes away with this scope
		    // and no material has been made.
		    TextureList textures = convertTextures(args, d->textures, args.print_output);
		    Reference<SpectrumMatParameter> albedo;
		    if(!background)
			    albedo = convertParam(args, d->albedo, textures);
		    const Reference<DisplaceMatParameter> bump = convertParam(args, d->bump, textures);
		    const Reference<DisplaceMatParameter> displacement = convertParam(args, d->displacement, textures);
		    const Reference<SpectrumMatParameter> base_emission = convertParam(args, d->base_emission, textures);
		    const Reference<SpectrumMatParameter> emission = convertParam(args, d->emission, textures);
		    // The parameters are converted into locals before this call because C++ doesn't fix
		    // the order in which arguments are evaluated: a convertParam written in the argument
		    // list could run after textures.release() had given the list away.
		    return Reference<Material>(new Diffuse(textures.release(), albedo, bump, displacement, base_emission,
		                                           emission, (unsigned int)d->layer, d->random_triangle_colours));
	    });
}

// Follows the sequence of parseDiffuse, but has no background flag and so converts the albedo
// unconditionally.
Reference<Material> SceneLoader::parseDiffuseTransmitter(SceneLoaderArgs& args, const TiXmlElement* e)
{
	const Reference<TPU::TavrinDiffuseTransmitter> d =
	    parseObjectModel(TPU::TavrinSceneParseUtils::parseDiffuseTransmitter, *e);
	return build(
	    "Error while parsing DiffuseTransmitter material: ", *e,
	    [&]()
	    {
		    TextureList textures = convertTextures(args, d->textures, args.print_output);
		    const Reference<SpectrumMatParameter> albedo = convertParam(args, d->albedo, textures);
		    const Reference<DisplaceMatParameter> bump = convertParam(args, d->bump, textures);
		    const Reference<DisplaceMatParameter> displacement = convertParam(args, d->displacement, textures);
		    const Reference<SpectrumMatParameter> base_emission = convertParam(args, d->base_emission, textures);
		    const Reference<SpectrumMatParameter> emission = convertParam(args, d->emission, textures);
		    return Reference<Material>(new DiffuseTransmitter(textures.release(), albedo, bump, displacement,
		                                                      base_emission, emission, (unsigned int)d->layer));
	    });
}

// Follows parseDiffuse, including the background rule, which covers the diffuse albedo alone: the
// specular reflectivity, the exponent and the emission are still converted, and an error in them
// still stops the load.
Reference<Material> SceneLoader::parsePhong(SceneLoaderArgs& args, const TiXmlElement* e, bool background)
{
	const Reference<TPU::TavrinPhong> p = parseObjectModel(TPU::TavrinSceneParseUtils::parsePhong, *e);
	return build(
	    "Error while parsing phong material: ", *e,
	    [&]()
	    {
		    TextureList textures = convertTextures(args, p->textures, args.print_output);
		    Reference<SpectrumMatParameter> diffuse_albedo;
		    if(!background)
			    diffuse_albedo = convertParam(args, p->diffuse_albedo, textures);
		    const Reference<SpectrumMatParameter> specular = convertParam(args, p->specular_reflectivity, textures);
		    const Reference<DisplaceMatParameter> bump = convertParam(args, p->bump, textures);
		    const Reference<DisplaceMatParameter> displacement = convertParam(args, p->displacement, textures);
		    const Reference<ScalarMatParameter> exponent = convertParam(args, p->exponent, textures);
		    const Reference<SpectrumMatParameter> base_emission = convertParam(args, p->base_emission, textures);
		    const Reference<SpectrumMatParameter> emission = convertParam(args, p->emission, textures);
		    return Reference<Material>(new Phong(textures.release(), diffuse_albedo, specular, bump, displacement,
		                                         exponent, base_emission, emission, (unsigned int)p->layer, p->nk_data,
		                                         (float)p->fresnel_scale, (float)p->ior, true, true, 1.0f,
		                                         args.print_output, args.cache_directory));
	    });
}

// Combines the parsed model with a medium looked up by name. An unknown medium name fails the
// material; there is no fallback to a default medium.
Reference<Material> SceneLoader::parseSpecular(SceneLoaderArgs& args, const TiXmlElement* e)
{
	const Reference<TPU::TavrinSpecular> s = parseObjectModel(TPU::TavrinSceneParseUtils::parseSpecular, *e);
	return build("Error while parsing specular material: ", *e,
	             [&]()
	             {
		             TextureList textures = convertTextures(args, s->textures, args.print_output);
		             // Looked up before the parameters are converted, so a missing medium is
		             // reported ahead of a bad parameter. The pointer is a plain one, and nothing
		             // here takes ownership of the medium.
		             const Medium* medium = findMedium(args, "specular", s->internal_medium_name, *e);
		             const Reference<SpectrumMatParameter> absorption =
		                 convertParam(args, s->absorption_layer_transmittance, textures);
		             const Reference<DisplaceMatParameter> bump = convertParam(args, s->bump, textures);
		             const Reference<DisplaceMatParameter> displacement = convertParam(args, s->displacement, textures);
		             const Reference<SpectrumMatParameter> base_emission =
		                 convertParam(args, s->base_emission, textures);
		             const Reference<SpectrumMatParameter> emission = convertParam(args, s->emission, textures);
		             // These locals own the tables until they are moved into the constructor. All
		             // three have the same type, so the compiler won't notice if external,
		             // internal and transmission are swapped in the call.
		             std::unique_ptr<InterpolatedTable> external =
		                 convertInterpolatedTable(s->tabulated_external_reflection_coefficient);
		             std::unique_ptr<InterpolatedTable> internal =
		                 convertInterpolatedTable(s->tabulated_internal_reflection_coefficient);
		             std::unique_ptr<InterpolatedTable> transmission =
		                 convertInterpolatedTable(s->tabulated_transmission_coefficient);
		             return Reference<Material>(new Specular(textures.release(), s->transparent, medium, absorption,
		                                                     bump, displacement, base_emission, emission,
		                                                     (unsigned int)s->layer, s->arch_glass, std::move(external),
		                                                     std::move(internal), std::move(transmission)));
	             });
}

// The XML kind glossy_transparent maps to the class Translucent. The sequence is that of
// parseSpecular, medium lookup included, with an added scalar exponent and without the coefficient
// tables.
Reference<Material> SceneLoader::parseTranslucent(SceneLoaderArgs& args, const TiXmlElement* e)
{
	const Reference<TPU::TavrinGlossyTransparent> g =
	    parseObjectModel(TPU::TavrinSceneParseUtils::parseGlossyTransparent, *e);
	return build(
	    "Error while parsing glossy_transparent material: ", *e,
	    [&]()
	    {
		    TextureList textures = convertTextures(args, g->textures, args.print_output);
		    const Medium* medium = findMedium(args, "glossy_transparent", g->internal_medium_name, *e);
		    const Reference<ScalarMatParameter> exponent = convertParam(args, g->exponent, textures);
		    const Reference<SpectrumMatParameter> absorption =
		        convertParam(args, g->absorption_layer_transmittance, textures);
		    const Reference<DisplaceMatParameter> bump = convertParam(args, g->bump, textures);
		    const Reference<DisplaceMatParameter> displacement = convertParam(args, g->displacement, textures);
		    const Reference<SpectrumMatParameter> base_emission = convertParam(args, g->base_emission, textures);
		    const Reference<SpectrumMatParameter> emission = convertParam(args, g->emission, textures);
		    return Reference<Material>(new Translucent(textures.release(), exponent, medium, absorption, bump,
		                                               displacement, base_emission, emission, (unsigned int)g->layer));
	    });
}

// Follows parseDiffuse without the background case and adds sigma, which becomes a scalar
// parameter where the albedo is a spectrum parameter.
Reference<Material> SceneLoader::parseOrenNayar(SceneLoaderArgs& args, const TiXmlElement* e)
{
	const Reference<TPU::TavrinOrenNayar> o = parseObjectModel(TPU::TavrinSceneParseUtils::parseOrenNayar, *e);
	return build("Error while parsing OrenNayar material: ", *e,
	             [&]()
	             {
		             TextureList textures = convertTextures(args, o->textures, args.print_output);
		             const Reference<SpectrumMatParameter> albedo = convertParam(args, o->albedo, textures);
		             const Reference<ScalarMatParameter> sigma = convertParam(args, o->sigma, textures);
		             const Reference<DisplaceMatParameter> bump = convertParam(args, o->bump, textures);
		             const Reference<DisplaceMatParameter> displacement = convertParam(args, o->displacement, textures);
		             const Reference<SpectrumMatParameter> base_emission =
		                 convertParam(args, o->base_emission, textures);
		             const Reference<SpectrumMatParameter> emission = convertParam(args, o->emission, textures);
		             return Reference<Material>(new OrenNayar(textures.release(), albedo, sigma, bump, displacement,
		                                                      base_emission, emission, (unsigned int)o->layer));
	             });
}

// Builds a blend of two materials that are already registered. parseMaterial inserts a material
// only once it is built, so a blend refers to materials defined earlier and can't name the one
// under construction. The depth and reach limits are enforced here for each new blend.
Reference<Material> SceneLoader::parseBlendMaterial(SceneLoaderArgs& args, const TiXmlElement* e)
{
	const Reference<TPU::TavrinBlend> b = parseObjectModel(TPU::TavrinSceneParseUtils::parseBlendMaterial, *e);
	return build(
	    "Error while parsing blend material: ", *e,
	    [&]()
	    {
		    TextureList textures = convertTextures(args, b->textures, args.print_output);
		    // An unknown name gives a null reference, so both results are tested before
		    // BlendMaterial receives them. Nothing here stops a_name and b_name from being the
		    // same.
		    const Reference<Material> a = args.load_context.findMaterial(b->a_name);
		    if(a.isNull())
			    throw SceneLoaderExcep("Blend Material: No material with name '" + b->a_name + "' defined. " +
			                           elemContext(*e));
		    const Reference<Material> m_b = args.load_context.findMaterial(b->b_name);
		    if(m_b.isNull())
			    throw SceneLoaderExcep("Blend Material: No material with name '" + b->b_name + "' defined. " +
			                           elemContext(*e));
		    const Reference<DisplaceMatParameter> blend = convertParam(args, b->blend, textures);
		    // Constructed before the limits are checked, because blendDepth and reachableMaterials
		    // are asked of the finished object. The reference keeps the derived type for those
		    // calls.
		    const Reference<BlendMaterial> result(new BlendMaterial(textures.release(), a, m_b, blend, b->step_blend));
		    // e is the blend element, so the material's name is read from the name element beside
		    // it, under the same parent. If there is none, the messages below show an empty name.
		    const std::string name =
		        e->Parent() && e->Parent()->FirstChildElement("name")
		            ? TinyXmlWrapper::readCombinedChildText(*e->Parent()->FirstChildElement("name"))
		            : std::string();
		    // The limit itself is allowed: 64 levels pass and 65 are rejected. As the check runs
		    // for each blend when it is built, a growing chain stops at the first blend that goes
		    // over.
		    if(result->blendDepth() > max_blend_depth)
			    throw SceneLoaderExcep("Blend material '" + name + "' nests blends " +
			                           std::to_string(result->blendDepth()) + " levels deep, more than the limit of " +
			                           std::to_string(max_blend_depth) + ".  " + elemContextInFile(*e));
		    // Needed besides the depth check because a shallow blend can fan out widely. A count
		    // of 1024 is accepted and 1025 is not.
		    if(result->reachableMaterials() > max_blend_reach)
			    throw SceneLoaderExcep("Blend material '" + name + "' reaches " +
			                           std::to_string(result->reachableMaterials()) +
			                           " materials through its blends (each counted once for every way it "
			                           "is reached), more than the limit of " +
			                           std::to_string(max_blend_reach) + ".  " + elemContextInFile(*e));
		    return Reference<Material>(result.getPointer());
	    });
}

Reference<Material> SceneLoader::parseNullMaterial(SceneLoaderArgs&, const TiXmlElement* e)
{
	// The returned model is discarded. The call is made for its checks, since the reader throws on
	// a malformed element, and NullMaterial takes no parameters.
	parseObjectModel(TPU::TavrinSceneParseUtils::parseNullMaterial, *e);
	return Reference<Material>(new NullMaterial());
}

// Reads the path directly instead of through an object model and resolves it against
// scene_directory. The data comes from the shared AdaptiveMeasuredBRDFData instance, which must
// exist before a measured material is parsed.
Reference<Material> SceneLoader::parseMeasuredBRDFMaterial(SceneLoaderArgs& args, const TiXmlElement* e)
{
	static const char* allowed[] = {"path", nullptr};
	checkOnlyElements(*e, allowed);
	const std::string path = FileUtils::join(args.scene_directory, TinyXmlWrapper::textChild(*e, "path"));
	AdaptiveMeasuredBRDFData* data = AdaptiveMeasuredBRDFData::instance;
	if(!data)
		throw SceneLoaderExcep("AdaptiveMeasuredBRDFDataExcep: no measured-BRDF cache.");
	try
	{
		return Reference<Material>(new MeasuredBRDFMaterial(data->getMeasuredBRDF(path), {}));
	}
	catch(const AdaptiveMeasuredBRDFDataExcep& x)
	{
		throw SceneLoaderExcep("AdaptiveMeasuredBRDFDataExcep: " + x.what());
	}
}

// Registers new_name as a further name for a known material. current_name may be an alias itself,
// so both maps are searched: once B is an alias of A, an alias C of B is accepted. The name must
// exist when the alias is read, so aliases can't point forward.
void SceneLoader::parseAliasMaterial(const TiXmlElement& alias, SceneLoadContext& context)
{
	static const char* allowed[] = {"current_name", "new_name", nullptr};
	checkOnlyElements(alias, allowed);
	const std::string current_name = TinyXmlWrapper::textChild(alias, "current_name");
	if(!context.materials.isInserted(current_name) && !context.material_aliases.isInserted(current_name))
		throw SceneLoaderExcep("Tried to create an alias for the material with name '" + current_name +
		                       "', which has not been defined.  " + elemContext(alias));
	const std::string new_name = TinyXmlWrapper::textChild(alias, "new_name");
	context.addMaterialAlias(current_name, new_name);
}

// Handles one material element and returns the same reference it stores in the context. background
// is only passed on to the diffuse and phong parsers, where it leaves out the diffuse albedo.
Reference<Material> SceneLoader::parseMaterial(ThreadContext& thread_context, const TiXmlNode* material,
                                               SceneLoadContext& context, const std::string& base_directory,
                                               const std::string& document_directory, PrintOutput& print_output,
                                               bool verbose, const std::string& cache_directory, bool background)
{
	static const char* allowed[] = {"name",
	                                "diffuse",
	                                "diffuse_transmitter",
	                                "phong",
	                                "specular",
	                                "null_material",
	                                "blend",
	                                "glossy_transparent",
	                                "fast_sss",
	                                "ABg",
	                                "oren_nayar",
	                                "measured",
	                                nullptr};
	checkOnlyElements(*material, allowed);
	const std::string name = TinyXmlWrapper::textChild(*material, "name");
	// The members are filled by position, and document_directory precedes base_directory here, the
	// reverse of the parameter list. Both are strings, so swapping them would still compile.
	SceneLoaderArgs args{thread_context,     context,        print_output,   verbose,
	                     document_directory, base_directory, cache_directory};

	Reference<Material> result;
	try
	{
		result = parseMaterialKind(args, *material, background);
	}
	catch(const ShaderBuildExcep& e)
	{
		// A node may belong to no document, or to one without a file name, such as XML parsed from
		// memory; the message then leaves the file out. For a document a.xml and a material m it
		// begins: Error while building the shader of material 'm' in 'a.xml'.
		const TiXmlDocument* doc = material->GetDocument();
		const std::string file = doc && !doc->ValueStr().empty() ? " in '" + doc->ValueStr() + "'" : "";
		throw SceneLoaderExcep("Error while building the shader of material '" + name + "'" + file + ": " + e.what() +
		                       "  " + elemContext(*material));
	}
	// Inserted last, so a material whose construction threw isn't registered for later blends and
	// aliases to find.
	context.materials.insert(name, result);
	return result;
}
