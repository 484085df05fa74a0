/*
 * Builds a RayMesh from a mesh element and stores it in the load context under its unique name,
 * and later resolves the materials such geometry uses. parseMesh validates the settings and the
 * single geometry source before it allocates anything, then streams vertices and triangles into
 * the mesh from embedded XML or an external file. getMaterialsForGeometry turns a geometry's
 * name-to-index map into a vector indexed the same way; the materials must be registered by then.
 */
#include "geometry/ModelLoadingStreamHandlerExcep.h"
#include "geometry/RayMesh.h"
#include "geometry/ThreadContext.h"
#include "scene/CSModelLoader.h"
#include "scene/CSModelLoaderExcep.h"
#include "scene/SceneLoader.h"
#include "scene/TavrinModelParser.h"
#include "scene/TavrinModelParser2.h"
#include "scene/TavrinModelParser2Excep.h"
#include "scene/TavrinModelParserExcep.h"
#include "utils/FileUtils.h"
#include "utils/PrintOutput.h"
#include "utils/SSE.h"

#include <new>

void SceneLoader::parseMesh(SceneLoaderArgs& args, const TiXmlNode* mesh_elem, World&)
{
	static const char* allowed[] = {"normal_smoothing",
	                                "embedded",
	                                "embedded_2",
	                                "external",
	                                "name",
	                                "scale",
	                                "max_num_subdivisions",
	                                "subdivide_pixel_threshold",
	                                "subdivision_smoothing",
	                                "subdivide_curvature_threshold",
	                                "merge_vertices_with_same_pos_and_normal",
	                                "wrap_u",
	                                "wrap_v",
	                                "view_dependent_subdivision",
	                                "displacement_error_threshold",
	                                nullptr};
	const TiXmlNode& e = *mesh_elem;
	checkOnlyElements(e, allowed);

	const std::string name = parseString(e, "name");
	// Tested before the geometry is streamed, so a duplicate name fails without the cost of
	// loading a model.
	if(args.load_context.meshes.isInserted(name))
		throw SceneLoaderExcep("Mesh with name '" + name + "' already defined; mesh names must be unique. " +
		                       elemContext(e));

	const float scale = (float)parseDoubleWithDefault(e, "scale", 1.0);
	const bool normal_smoothing = parseBool(e, "normal_smoothing");
	const int max_num_subdivisions = parseIntWithDefault(e, "max_num_subdivisions", 0);
	// The error text dereferences the max_num_subdivisions element without a null test. That works
	// because the default of 0 is in range, so a value out of range must come from an element that
	// is there; a default outside the range would break this. Rejecting negatives also protects
	// the later cast to unsigned, where -1 would become 4294967295.
	if(max_num_subdivisions < 0 || max_num_subdivisions > (int)RayMesh::MAX_NUM_SUBDIVISIONS)
		throw SceneLoaderExcep(
		    "max_num_subdivisions must be between 0 and " + std::to_string(RayMesh::MAX_NUM_SUBDIVISIONS) + " (got " +
		    std::to_string(max_num_subdivisions) + ").  " + elemContext(*e.FirstChildElement("max_num_subdivisions")));
	const double subdivide_pixel_threshold = parseDoubleWithDefault(e, "subdivide_pixel_threshold", 4.0);
	const bool subdivision_smoothing = parseBoolWithDefault(e, "subdivision_smoothing", true);
	const double subdivide_curvature_threshold = parseDoubleWithDefault(e, "subdivide_curvature_threshold", 0.1);
	const bool merge = parseBoolWithDefault(e, "merge_vertices_with_same_pos_and_normal", true);
	const bool wrap_u = parseBoolWithDefault(e, "wrap_u", false);
	const bool wrap_v = parseBoolWithDefault(e, "wrap_v", false);
	const bool view_dependent = parseBoolWithDefault(e, "view_dependent_subdivision", true);
	const double displacement_error_threshold = parseDoubleWithDefault(e, "displacement_error_threshold", 0.1);

	const TiXmlElement* embedded = e.FirstChildElement("embedded");
	const TiXmlElement* embedded_2 = e.FirstChildElement("embedded_2");
	const TiXmlElement* external = e.FirstChildElement("external");
	const int num_sources = (embedded ? 1 : 0) + (embedded_2 ? 1 : 0) + (external ? 1 : 0);
	if(num_sources == 0)
		throw SceneLoaderExcep("Mesh not created. (missing 'embedded' or 'external' element) " + elemContext(e));
	// Each source numbers its vertices from zero: a second one would index the first one's vertices.
	if(num_sources > 1)
		throw SceneLoaderExcep("Mesh '" + name +
		                       "' has more than one of 'embedded', 'embedded_2' and 'external'; give exactly one. " +
		                       elemContext(e));

	// Raw aligned memory with placement new gives the object 16-byte alignment. Placement new
	// doesn't free the block when the constructor throws, so the catch below does it and rethrows.
	void* mem = SSE::alignedMalloc(sizeof(RayMesh), 16);
	RayMesh* raw;
	try
	{
		raw = new(mem) RayMesh(name, normal_smoothing, (unsigned int)max_num_subdivisions, subdivide_pixel_threshold,
		                       subdivision_smoothing, subdivide_curvature_threshold, merge, wrap_u, wrap_v,
		                       view_dependent, displacement_error_threshold);
	}
	catch(...)
	{
		SSE::alignedFree(mem);
		throw;
	}
	// From here on the reference holds the mesh, so the returns and throws below need no
	// alignedFree. raw and mesh are plain views, valid while geometry or a copy of it lives.
	AlignedRef<Geometry, 16> geometry(raw);
	RayMesh& mesh = *raw;
	// Later stages (subdivision) name the element's file and line.
	const TiXmlDocument* doc = e.GetDocument();
	mesh.setSource((doc && !doc->ValueStr().empty() ? "file '" + doc->ValueStr() + "', " : std::string()) + "line " +
	               std::to_string(e.Row()));

	try
	{
		// The source count was checked above, so exactly one branch applies and the order of the
		// tests doesn't matter. The readers are given stop_request from the thread context.
		if(embedded)
			TavrinModelParser(args.thread_context.stop_request).streamModel(*embedded, mesh, scale);
		else if(embedded_2)
			TavrinModelParser2(args.thread_context.stop_request).streamModel(*embedded_2, mesh, scale);
		else
		{
			// Slashes are converted before the join, so a scene can be written with either style.
			// The path is relative to scene_directory.
			const std::string path =
			    FileUtils::join(args.scene_directory, FileUtils::toPlatformSlashes(parseString(*external, "path")));
			if(args.verbose)
				args.print_output.print("Loading external mesh '" + name + "' from path '" + path + "'...");
			CSModelLoader(args.thread_context.stop_request).streamModel(path, mesh, scale);
			if(args.verbose)
				args.print_output.print("\tDone.");
		}
	}
	catch(const TavrinModelParserExcep& x)
	{
		throw SceneLoaderExcep("TavrinModelParserExcep: " + x.what() + " " + elemContext(e));
	}
	catch(const TavrinModelParser2Excep& x)
	{
		throw SceneLoaderExcep("TavrinModelParser2Excep: " + x.what() + " " + elemContext(e));
	}
	catch(const ModelLoadingStreamHandlerExcep& x)
	{
		throw SceneLoaderExcep("ModelLoadingStreamHandlerExcep: " + x.what() + " " + elemContext(e));
	}
	catch(const CSModelLoaderExcep& x)
	{
		throw SceneLoaderExcep("CSModelLoaderExcep: " + x.what() + " " + elemContext(e));
	}

	// An empty mesh is a warning, not an error, and is printed even when verbose is off. It isn't
	// inserted, so its name stays free for a later mesh, and the object is dropped with geometry
	// on return.
	if(mesh.triangles.size() == 0)
	{
		args.print_output.print("WARNING: Mesh '" + name + "' had zero triangles, ignoring it.");
		return;
	}
	args.load_context.meshes.insert(name, geometry);
}

// Places each material at the index the geometry assigned to its name. Entries already in the
// vector are kept unless an index maps onto them. The error names the mesh, as there is no XML
// element here to give a position.
void SceneLoader::getMaterialsForGeometry(ThreadContext&, const Geometry& geometry, SceneLoadContext& context,
                                          std::vector<Reference<Material>>& materials)
{
	for(const std::pair<const std::string, unsigned int>& entry : geometry.material_name_to_index)
	{
		const Reference<Material> m = context.findMaterial(entry.first);
		if(m.isNull())
			throw SceneLoaderExcep("The Mesh '" + geometry.getName() + "' tried to use the material '" + entry.first +
			                       "', which has not been defined.");
		// The map isn't ordered by index, so the vector grows as needed: with one entry, index 3
		// resizes it to 4, and slots 1 and 2 stay null unless another name fills them. The cast
		// comes before the addition so that the largest unsigned index doesn't wrap to 0 where
		// size_t is wider.
		if(entry.second >= materials.size())
			materials.resize((size_t)entry.second + 1);
		materials[entry.second] = m;
	}
}
