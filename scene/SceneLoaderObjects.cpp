/*
 * Turns the XML elements of models, spheres, exit portals, mesh lights and rectangle lights into
 * objects in the World, and installs the background material with its emission scales. Each object
 * parser checks the child elements, then prepares key frames, a linear transform and a geometry,
 * plus three parallel lists indexed by material index: materials, emitter scales and IES profiles.
 * All of them finish in insert, which constructs the Object, checks how far it reaches and hands
 * it to the world. Meshes and named materials are looked up in the SceneLoadContext, so they must
 * be loaded before the elements that name them.
 */
#include "geometry/IESData.h"
#include "geometry/IESDataExcep.h"
#include "geometry/IESDatum.h"
#include "geometry/RayMesh.h"
#include "geometry/RaySphere.h"
#include "materials/ConstantSpectrumMatParameter.h"
#include "materials/Diffuse.h"
#include "materials/ExitPortalMaterial.h"
#include "scene/AlignedNew.h"
#include "scene/Object.h"
#include "scene/SceneLoader.h"
#include "scene/World.h"
#include "utils/FileUtils.h"
#include "utils/Matrix4f.h"
#include "utils/StringUtils.h"
#include "utils/TinyXmlWrapper.h"

namespace
{

using Frames = qz::Vector<TransformKeyFrame, 16>;

// One static key frame at the position child when there is one, else one per keyframe child in order.
Frames parseKeyFrames(const TiXmlNode& e, const std::string& position_name)
{
	Frames frames;
	// The position child wins: keyframe children beside it are not read. With neither present, the
	// loop below adds nothing and an empty list is returned.
	if(e.FirstChildElement(position_name.c_str()))
	{
		frames.push_back(
		    TransformKeyFrame(0.0, SceneLoader::parseVec4fPosition(e, position_name), Quat<float>::identity()));
		return frames;
	}
	// Frames keep document order; their times are neither sorted nor compared here.
	for(const TiXmlElement* k = e.FirstChildElement("keyframe"); k; k = k->NextSiblingElement("keyframe"))
	{
		const double time = SceneLoader::parseDouble(*k, "time");
		const Vec4f pos = SceneLoader::parseVec4fPosition(*k, "pos");
		const Quat<float> rotation =
		    SceneLoader::parseQuaternion(*SceneLoader::getChildElement(k, "rotation_quaternion"));
		frames.push_back(TransformKeyFrame(time, pos, rotation));
	}
	return frames;
}

// Serves the portal and light elements, whose allowed lists have no keyframe. Their pos becomes a
// single frame at time 0 with no rotation, because the element's own rotation goes into the linear
// matrix instead.
Frames staticFrame(const TiXmlNode& e)
{
	Frames frames;
	frames.push_back(TransformKeyFrame(0.0, SceneLoader::parseVec4fPosition(e, "pos"), Quat<float>::identity()));
	return frames;
}

// The rotation child (identity without one) with every entry times scale.
Matrix3<float> scaledRotation(const TiXmlNode& e, double scale)
{
	Matrix3<float> m = Matrix3<float>::identity();
	if(const TiXmlElement* r = e.FirstChildElement("rotation"))
		SceneLoader::parseRotation(*r, m);
	// The size is folded into the matrix because a key frame carries only a time, a position and a
	// rotation. A scale of 2 on the identity gives 2 on the diagonal and 0 elsewhere.
	for(int i = 0; i < 9; ++i)
		m.e[i] *= (float)scale;
	return m;
}

// Fetches a profile through the shared cache and turns the cache's exception into a
// SceneLoaderExcep. The pointer is borrowed: nothing here frees it, so it has to stay valid as
// long as the objects that were given it.
const IESDatum* loadIES(const std::string& path)
{
	if(!IESData::instance)
		throw SceneLoaderExcep("IESDataExcep: no IES profile cache.");
	try
	{
		return IESData::instance->getIESDatum(path);
	}
	catch(const IESDataExcep& e)
	{
		throw SceneLoaderExcep("IESDataExcep: " + e.what());
	}
}

// The emitting material of the mesh and rectangle lights: a constant base emission on a layer.
Reference<Material> lightMaterial(const TiXmlNode& e, const std::string& kind)
{
	const TiXmlElement* spectrum = e.FirstChildElement("spectrum");
	if(!spectrum)
		throw SceneLoaderExcep("No 'spectrum' element found in " + kind + " element. " + SceneLoader::elemContext(e));
	// The mesh light's allowed list still names texture, so that such a scene gets as far as this
	// specific message.
	if(e.FirstChildElement("texture"))
		throw SceneLoaderExcep(
		    "Meshlights are obsolete - textured meshlight support has been dropped; use emitting materials instead.");
	const int layer = SceneLoader::parseIntWithDefault(e, "layer", 0);
	const Reference<SpectrumMatParameter> base_emission(
	    new ConstantSpectrumMatParameter(SceneLoader::parseSpectrum(spectrum)));
	return Reference<Material>(new Diffuse({}, Reference<SpectrumMatParameter>(), Reference<DisplaceMatParameter>(),
	                                       Reference<DisplaceMatParameter>(), base_emission,
	                                       Reference<SpectrumMatParameter>(), (unsigned int)layer, false));
}

// Number of material slots a geometry's triangles may index: one past its largest material index.
size_t numMaterialSlots(const Geometry& g)
{
	size_t n = 0;
	// Gaps count too: indices 0 and 2 give 3 slots, so a list of this length can be indexed
	// directly by material index. An empty map gives 0.
	for(const std::pair<const std::string, unsigned int>& p : g.material_name_to_index)
		n = std::max(n, (size_t)p.second + 1);
	return n;
}

// The object of the element; refused when it reaches beyond World::MAX_COORDINATE.
void insert(World& world, const AlignedRef<Geometry, 16>& geometry, const Frames& frames, const Matrix3<float>& linear,
            const std::vector<Reference<Material>>& materials, const std::vector<EmitterScale>& scales,
            const std::vector<const IESDatum*>& ies, const std::string& prefix, const std::string& separator,
            const TiXmlNode& element)
{
	// Owned locally until the last line, so the object is freed when the reach check throws.
	std::unique_ptr<Object> object;
	try
	{
		object.reset(new Object(geometry, frames, linear, materials, scales, ies));
	}
	catch(const ObjectExcep& e)
	{
		throw SceneLoaderExcep(prefix + e.what() + separator + SceneLoader::elemContext(element));
	}
	const double reach = object->farthestCoordinate();
	// Written as a negated <= so that a NaN reach is refused as well; a plain > would let it
	// through.
	if(!(reach <= World::MAX_COORDINATE))
		throw SceneLoaderExcep("The " + element.ValueStr() + " reaches " + doubleToStringScientific(reach, 5) +
		                       " from the origin: coordinates are limited to " +
		                       doubleToStringScientific(World::MAX_COORDINATE, 5) + " (metres) on each axis.  " +
		                       SceneLoader::elemContextInFile(element));
	world.insertObject(std::move(object));
}

} // namespace

// Places one instance of a loaded mesh. Materials come from the mesh's own material names, and IES
// profiles and emission scales are then attached by material index before insert builds the
// object.
void SceneLoader::parseModel(ThreadContext& thread_context, const TiXmlNode* model, World& world,
                             const std::string& document_directory, SceneLoadContext& context)
{
	static const char* allowed[] = {"pos",   "end_pos",   "keyframe",       "rotation",    "final_rotation",
	                                "scale", "mesh_name", "emission_scale", "ies_profile", nullptr};
	checkOnlyElements(*model, allowed);
	Matrix3<float> rotation = Matrix3<float>::identity();
	if(const TiXmlElement* r = model->FirstChildElement("rotation"))
		parseRotation(*r, rotation);
	const Frames frames = parseKeyFrames(*model, "pos");
	const double scale = parseDouble(*model, "scale");
	Matrix3<float> linear = rotation;
	// Same uniform scaling as scaledRotation: the matrix given to the object holds rotation and
	// size together.
	for(int i = 0; i < 9; ++i)
		linear.e[i] *= (float)scale;

	const std::string mesh_name = TinyXmlWrapper::textChild(*model, "mesh_name");
	// Tested before getValue so that an unknown name is reported with the element that used it.
	if(!context.meshes.isInserted(mesh_name))
		throw SceneLoaderExcep("Model tried to use undefined mesh '" + mesh_name + "'. " + elemContext(*model));
	const AlignedRef<Geometry, 16> geometry = context.meshes.getValue(mesh_name);

	std::vector<Reference<Material>> materials;
	// Material errors are caught only to append the model's context, since the geometry alone does
	// not tell which model asked for it.
	try
	{
		getMaterialsForGeometry(thread_context, *geometry, context, materials);
	}
	catch(const SceneLoaderExcep& e)
	{
		throw SceneLoaderExcep(e.what() + "  " + elemContext(*model));
	}

	// Both lists run parallel to materials: entry i belongs to material index i. A null profile
	// means that material has none.
	std::vector<const IESDatum*> ies(materials.size(), nullptr);
	std::vector<EmitterScale> scales(materials.size());
	for(const TiXmlElement* p = model->FirstChildElement("ies_profile"); p; p = p->NextSiblingElement("ies_profile"))
	{
		const std::string name = TinyXmlWrapper::textChild(*p, "material_name");
		const std::map<std::string, unsigned int>::const_iterator it = geometry->material_name_to_index.find(name);
		// Only names found in the mesh's map give an index, and the writes below stay in range as
		// long as materials has an entry for every index in that map.
		if(it == geometry->material_name_to_index.end())
			throw SceneLoaderExcep("No such material '" + name + "'");
		const IESDatum* datum = loadIES(FileUtils::join(document_directory, TinyXmlWrapper::textChild(*p, "path")));
		ies[it->second] = datum;
		// With a profile, the emitter is scaled by luminous flux, using the total the profile
		// itself reports.
		scales[it->second].measure = EmitterScale::LUMINOUS_FLUX;
		scales[it->second].value = datum->getTotalLuminousFlux();
	}
	// Runs after the profile loop on the same list, so a scale it writes for a material replaces
	// the flux taken from the profile.
	parseEmitterScalings(model, (int)materials.size(), geometry->material_name_to_index, scales);
	insert(world, geometry, frames, linear, materials, scales, ies, "ObjectExcep: ", " ", *model);
}

// Builds a sphere from a radius and one already defined material. The radius carries the size, so
// the linear transform stays the identity, and position comes from center or from the key frames.
void SceneLoader::parseSphere(ThreadContext&, const TiXmlNode* sphere, World& world, SceneLoadContext& context)
{
	static const char* allowed[] = {"center", "center_end", "radius", "material_name", "keyframe", nullptr};
	checkOnlyElements(*sphere, allowed);
	const std::string material_name = TinyXmlWrapper::textChild(*sphere, "material_name");
	const Reference<Material> material = context.findMaterial(material_name);
	if(material.isNull())
		throw SceneLoaderExcep("Material '" + material_name + "' is not defined. " + elemContext(*sphere));
	const Frames frames = parseKeyFrames(*sphere, "center");
	const double radius = parseDouble(*sphere, "radius");
	const AlignedRef<Geometry, 16> geometry(newAligned16<RaySphere>(radius));
	// A sphere has a single material, hence one entry in each of the three lists.
	insert(world, geometry, frames, Matrix3<float>::identity(), {material}, {EmitterScale()}, {nullptr}, "", "  ",
	       *sphere);
}

// Places a loaded mesh as an exit portal. The materials the mesh names are not looked up; portal
// materials take their places, each constructed with a pointer to the world that receives the
// object.
void SceneLoader::parseExitPortal(ThreadContext&, const TiXmlNode* portal, World& world, const std::string&,
                                  SceneLoadContext& context)
{
	static const char* allowed[] = {"pos", "rotation", "mesh_name", "scale", nullptr};
	checkOnlyElements(*portal, allowed);
	const Frames frames = staticFrame(*portal);
	const double scale = parseDouble(*portal, "scale");
	const Matrix3<float> linear = scaledRotation(*portal, scale);
	const std::string mesh_name = TinyXmlWrapper::textChild(*portal, "mesh_name");
	if(!context.meshes.isInserted(mesh_name))
		throw SceneLoaderExcep("Exit portal tried to use undefined mesh '" + mesh_name + "'. " + elemContext(*portal));
	const AlignedRef<Geometry, 16> geometry = context.meshes.getValue(mesh_name);

	// One portal material at each material index the mesh uses.
	const size_t n = numMaterialSlots(*geometry);
	std::vector<Reference<Material>> materials(n);
	for(size_t i = 0; i < n; ++i)
		materials[i] = Reference<Material>(new ExitPortalMaterial(&world));
	// The scales and profiles have the same length n as the materials, with default scales and
	// null profiles.
	insert(world, geometry, frames, linear, materials, std::vector<EmitterScale>(n),
	       std::vector<const IESDatum*>(n, nullptr), "ObjectExcep: ", " ", *portal);
}

// Places a loaded mesh as a light with one emitting material. The requested output comes from the
// IES profile or from efficacy_scale, and is then divided among the mesh's material indices before
// insertion.
void SceneLoader::parseMeshLight(ThreadContext&, const TiXmlNode* light, World& world,
                                 const std::string& document_directory, SceneLoadContext& context)
{
	static const char* allowed[] = {"pos",     "rotation",    "spectrum", "mesh_name", "scale", "efficacy_scale",
	                                "texture", "ies_profile", "layer",    nullptr};
	checkOnlyElements(*light, allowed);
	const Frames frames = staticFrame(*light);
	const double scale = parseDouble(*light, "scale");
	const Matrix3<float> linear = scaledRotation(*light, scale);
	const Reference<Material> material = lightMaterial(*light, "meshlight");
	const std::string mesh_name = TinyXmlWrapper::textChild(*light, "mesh_name");
	if(!context.meshes.isInserted(mesh_name))
		throw SceneLoaderExcep("MeshLight tried to use undefined mesh '" + mesh_name + "'. " + elemContext(*light));
	const AlignedRef<Geometry, 16> geometry = context.meshes.getValue(mesh_name);

	EmitterScale scale_entry;
	const IESDatum* ies = nullptr;
	if(const TiXmlElement* p = light->FirstChildElement("ies_profile"))
	{
		ies = loadIES(FileUtils::join(document_directory, TinyXmlWrapper::textChild(*p, "path")));
		scale_entry.measure = EmitterScale::LUMINOUS_FLUX;
		scale_entry.value = ies->getTotalLuminousFlux();
	}
	// Read after the profile so that it overrides the profile's flux. The profile pointer itself
	// is kept and still goes to the object.
	if(const TiXmlElement* eff = light->FirstChildElement("efficacy_scale"))
	{
		scale_entry.measure = EmitterScale::LUMINOUS_FLUX;
		scale_entry.value = parseEfficiacyScale(eff);
	}

	// The mesh's triangles may index several materials: the one emitting material stands at every index, so
	// no triangle indexes past the list, and a flux is shared among the indices by their area so that the whole
	// light emits it (shares taken in object space).
	const size_t n = std::max<size_t>(1, numMaterialSlots(*geometry));
	std::vector<EmitterScale> scales(n, scale_entry);
	// With one slot the whole flux already sits at index 0, and a scale with another measure is
	// left the same at every index.
	if(n > 1 && scale_entry.measure == EmitterScale::LUMINOUS_FLUX)
	{
		std::vector<double> areas;
		Matrix4f identity;
		identity.identity();
		// Areas are measured without the light's transform. Its uniform scale multiplies all areas
		// by the same factor, so the shares are unaffected.
		geometry->getSubElementSurfaceAreas(identity, areas);
		std::vector<double> index_area(n, 0.0);
		double total = 0;
		for(size_t i = 0; i < areas.size(); ++i)
		{
			const unsigned int m = geometry->getMaterialIndexForTri((unsigned int)i);
			// Keeps the write inside index_area; the triangle's area still counts towards the
			// total.
			if(m < n)
				index_area[m] += areas[i];
			total += areas[i];
		}
		// A flux of 1000 over index areas 3 and 1 becomes 750 and 250. When the total area is zero
		// the division is avoided and the value stays undivided.
		for(size_t m = 0; m < n; ++m)
			scales[m].value = total > 0 ? scale_entry.value * index_area[m] / total : scale_entry.value;
	}
	insert(world, geometry, frames, linear, std::vector<Reference<Material>>(n, material), scales,
	       std::vector<const IESDatum*>(n, ies), "ObjectExcep: ", " ", *light);
}

// Builds the light's mesh on the spot: a width by height rectangle in the z = 0 plane, centred on
// the origin and made of two triangles. It takes no rotation or scale child, so the linear
// transform is the identity.
void SceneLoader::parseRectangleLight(ThreadContext&, const TiXmlNode* light, World& world)
{
	static const char* allowed[] = {"pos", "width", "height", "spectrum", "efficacy_scale", "layer", nullptr};
	checkOnlyElements(*light, allowed);
	const Frames frames = staticFrame(*light);
	const float w = (float)parseDouble(*light, "width");
	const float h = (float)parseDouble(*light, "height");
	const Reference<Material> material = lightMaterial(*light, "rectanglelight");

	RayMesh* mesh =
	    newAligned16<RayMesh>("rectangle_light_mesh", false, 0u, 0.0, true, 0.0, false, false, false, false, 0.0);
	// The reference takes hold of the mesh before it is filled; the raw pointer stays for the
	// calls that need the RayMesh type.
	const AlignedRef<Geometry, 16> geometry(mesh);
	mesh->addMaterialUsed("default");
	mesh->setMaxNumTexcoordSets(1);
	mesh->addUVSetExposition("default", 0);
	// Listed in the same corner order as the vertices below, which lets each triangle use one
	// index array for both positions and UVs.
	const Vec2<float> uvs[4] = {Vec2<float>(0, 0), Vec2<float>(0, 1), Vec2<float>(1, 1), Vec2<float>(1, 0)};
	for(const Vec2<float>& uv : uvs)
		mesh->addUVs({uv});
	// A width of 2 and a height of 1 put the corners at x = -1 or 1 and y = -0.5 or 0.5.
	mesh->addVertex(Vec3<float>(-w / 2, -h / 2, 0));
	mesh->addVertex(Vec3<float>(-w / 2, h / 2, 0));
	mesh->addVertex(Vec3<float>(w / 2, h / 2, 0));
	mesh->addVertex(Vec3<float>(w / 2, -h / 2, 0));
	// Both triangles share the diagonal from corner 0 to corner 2 and run clockwise seen from +z.
	// Changing the order in one of them would turn its geometric normal against the other's.
	const unsigned int t0[3] = {0, 1, 2}, t1[3] = {0, 2, 3};
	mesh->addTriangle(t0, t0, 0);
	mesh->addTriangle(t1, t1, 0);

	EmitterScale scale_entry;
	if(const TiXmlElement* eff = light->FirstChildElement("efficacy_scale"))
	{
		scale_entry.measure = EmitterScale::LUMINOUS_FLUX;
		scale_entry.value = parseEfficiacyScale(eff);
	}
	insert(world, geometry, frames, Matrix3<float>::identity(), {material}, {scale_entry}, {nullptr},
	       "ObjectExcep: ", " ", *light);
}

// Sets the background material first and its emission scales second. A scale that fails to parse
// therefore leaves the material already installed but the world's scales untouched.
void SceneLoader::parseBackgroundSettings(SceneLoaderArgs& args, const TiXmlElement& settings, World& world)
{
	static const char* allowed[] = {"background_material", "emission_scale", nullptr};
	checkOnlyElements(settings, allowed);
	parseBackgroundMaterial(args, *getChildElement(&settings, "background_material"), world);
	std::map<std::string, unsigned int> names;
	// The background has no geometry to supply a name map, so a map with one name at index 0
	// stands in for it and lets parseEmitterScalings be shared with parseModel.
	names["background_material"] = 0;
	std::vector<EmitterScale> scales;
	parseEmitterScalings(&settings, 1, names, scales);
	world.background_emitter_scales = scales;
}

void SceneLoader::parseBackgroundMaterial(SceneLoaderArgs& args, const TiXmlElement& background_material, World& world)
{
	static const char* allowed[] = {"material", nullptr};
	checkOnlyElements(background_material, allowed);
	const TiXmlElement* material = getChildElement(&background_material, "material");
	const Reference<Material> m =
	    parseMaterial(args.thread_context, material, args.load_context, args.base_directory, args.scene_directory,
	                  args.print_output, args.verbose, args.cache_directory, true);
	// The world may refuse the material; its exception is rethrown as the loader's own type.
	try
	{
		world.setBackgroundMaterial(m);
	}
	catch(const WorldExcep& e)
	{
		throw SceneLoaderExcep(e.what());
	}
}
