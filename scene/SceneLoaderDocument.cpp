/*
 * Walks a scene document and the files it includes, sending each top-level element to its parser.
 * processRootElement handles the file references of a document and then its elements in order,
 * processElement picks the parser by tag name, and processInclude opens another file and re-enters
 * processRootElement with that file's directory. The include stack and the load context are shared
 * by the whole recursion: the stack exposes cycles, the context gathers what the elements define.
 * Only after the walk does loadScene demand a camera and a tonemapping and hand the gathered media
 * to the world.
 */
#include "geometry/ThreadContext.h"
#include "scene/CameraParseSettings.h"
#include "scene/SceneLoader.h"
#include "scene/World.h"
#include "utils/FileUtils.h"
#include "utils/PrintOutput.h"
#include "utils/StopQuery.h"
#include "utils/TavrinXMLDoc.h"
#include "utils/TinyXmlWrapper.h"

#include <filesystem>

namespace
{

// Includes nest at most this deep; a deeper chain is refused like a cycle.
constexpr size_t max_include_depth = 100;

// Gives different spellings of one file the same key, so that "a/../b.xml" and "b.xml" match in
// the include stack.
std::string normalisedPath(const std::string& path)
{
	std::error_code ec;
	// weakly_canonical accepts a path whose last parts do not exist, so a missing file is reported
	// when it is opened and not here. The error_code overloads keep filesystem errors from being
	// thrown.
	const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
	return ec ? path : p.lexically_normal().string();
}

// The elements that name a file: "path", "pathname", any "..._path", and a metal's "nk_data".
bool isFileReference(const std::string& name)
{
	const std::string suffix = "_path";
	// The size test is strict, so "albedo_path" matches but a bare "_path" does not.
	return name == "path" || name == "pathname" || name == "nk_data" ||
	       (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
}

// Absolute (also in the forms "\\x" and "C:x"), or climbing out of its folder.
bool leavesItsFolder(const std::string& reference)
{
	if(reference.empty())
		return false;
	if(reference[0] == '/' || reference[0] == '\\' || (reference.size() >= 2 && reference[1] == ':'))
		return true;
	// Looks at one path component at a time, split at either kind of slash. Only a component that
	// is exactly ".." counts: "a/..b/c" passes, while "a/../b" is refused even though it ends up
	// inside the folder.
	size_t start = 0;
	while(start <= reference.size())
	{
		size_t end = reference.find_first_of("/\\", start);
		if(end == std::string::npos)
			end = reference.size();
		if(reference.compare(start, end - start, "..") == 0 && end - start == 2)
			return true;
		// After the last component end equals the size, so start moves past it and the loop ends.
		start = end + 1;
	}
	return false;
}

} // namespace

void SceneLoader::loadScene(ThreadContext& thread_context, World& world, const std::string& scene_directory,
                            const std::string& scene_path, bool lights, RendererSettings& settings,
                            PrintOutput& print_output, CameraParseSettings& camera_settings)
{
	try
	{
		// The scene file itself is the first entry, and assign drops the list left by an earlier
		// load.
		referenced_files.assign(1, scene_path);
		TavrinXMLDoc doc(scene_path, thread_context.stop_request);
		const TiXmlElement* root = doc.getRootElement("scene");
		// The root file opens the stack, so an include that leads back to it is found as a cycle.
		// The stack is cleared on each way out below, so a failed load leaves nothing for the next
		// one.
		include_stack.assign(1, normalisedPath(scene_path));
		processRootElement(thread_context, root, world, scene_directory, lights, load_context, settings, print_output,
		                   camera_settings);
		include_stack.clear();
	}
	catch(const TavrinXMLDocExcep& e)
	{
		include_stack.clear();
		throw SceneLoaderExcep(e.what());
	}
	catch(...)
	{
		include_stack.clear();
		throw;
	}
	// Either element may come from an included file, so its absence is certain only once the whole
	// walk is done.
	if(!camera_settings.camera_element)
		throw SceneLoaderExcep("could not find 'camera' element");
	if(!load_context.tonemapping_seen)
		throw SceneLoaderExcep("could not find 'tonemapping' element");
	// The media stay in the load context during the walk; their ownership passes to the world only
	// here, after both checks.
	for(std::unique_ptr<Medium>& m : load_context.releaseCurrentMedia())
		world.insertMedium(std::move(m));
}

// Serves the root document and each included one alike; document_directory is the folder against
// which this document's relative references are resolved.
void SceneLoader::processRootElement(ThreadContext& thread_context, const TiXmlNode* root, World& world,
                                     const std::string& document_directory, bool lights, SceneLoadContext& context,
                                     RendererSettings& settings, PrintOutput& print_output,
                                     CameraParseSettings& camera_settings)
{
	// The whole tree is checked before the first element is processed, so a refused reference
	// stops the document before its parsers open any file. An included document gets its own check
	// when it is reached.
	if(refuse_outside_references && root->ToElement())
		checkReferencesInside(*root->ToElement());
	if(root->ToElement())
		recordReferences(*root->ToElement(), document_directory);
	for(const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement())
	{
		// Asked once per element, so a stop request takes effect between elements as well as
		// inside the parsers that receive the thread context.
		StopQuery::check(thread_context.stop_request);
		try
		{
			processElement(thread_context, e, world, document_directory, lights, context, settings, print_output,
			               camera_settings);
		}
		catch(const TinyXMLWrapperExcep& x)
		{
			// Turned into SceneLoaderExcep because that is the type processInclude extends with
			// the path of the included file.
			throw SceneLoaderExcep("TinyXmlWrapper: " + x.what());
		}
	}
}

// Tests the descendants of the element, not the element itself, at any depth.
void SceneLoader::checkReferencesInside(const TiXmlElement& element) const
{
	for(const TiXmlElement* e = element.FirstChildElement(); e; e = e->NextSiblingElement())
	{
		if(isFileReference(e->ValueStr()))
		{
			const std::string text = TinyXmlWrapper::readCombinedChildText(*e);
			// Leading blanks are skipped so that "  /a" is still seen as absolute. Text that is
			// empty or all blanks names no file and passes.
			const size_t first = text.find_first_not_of(" \t\r\n");
			if(first != std::string::npos && leavesItsFolder(text.substr(first)))
				throw SceneLoaderExcep("Refused file reference '" + text +
				                       "' in a scene from the network: references must be relative and stay inside "
				                       "the scene's folder " +
				                       elemContext(*e));
		}
		checkReferencesInside(*e);
	}
}

// Collects the files a document names, at any depth, without opening them; repeated references are
// listed repeatedly.
void SceneLoader::recordReferences(const TiXmlElement& element, const std::string& document_directory)
{
	for(const TiXmlElement* e = element.FirstChildElement(); e; e = e->NextSiblingElement())
	{
		if(isFileReference(e->ValueStr()))
		{
			const std::string text = TinyXmlWrapper::readCombinedChildText(*e);
			// Both ends are trimmed: for " a.png" followed by a newline, first is 1 and last is 5,
			// so 5 characters are kept.
			const size_t first = text.find_first_not_of(" \t\r\n"), last = text.find_last_not_of(" \t\r\n");
			if(first != std::string::npos)
				referenced_files.push_back(FileUtils::join(document_directory, text.substr(first, last - first + 1)));
		}
		recordReferences(*e, document_directory);
	}
}

// Elements take effect in document order, and an unknown tag is an error, not skipped. "metadata"
// and "script" are accepted and ignored.
void SceneLoader::processElement(ThreadContext& thread_context, const TiXmlElement* e, World& world,
                                 const std::string& document_directory, bool lights, SceneLoadContext& context,
                                 RendererSettings& settings, PrintOutput& print_output,
                                 CameraParseSettings& camera_settings)
{
	SceneLoaderArgs args{thread_context,     context,        print_output,   settings.verbose,
	                     document_directory, base_directory, cache_directory};
	const std::string& name = e->ValueStr();
	if(name == "renderer_settings")
		parseRendererSettings(e, settings, print_output);
	else if(name == "sphere")
		parseSphere(thread_context, e, world, context);
	else if(name == "model")
		parseModel(thread_context, e, world, document_directory, context);
	else if(name == "camera")
		parseCamera(args, e, context, document_directory, settings, camera_settings);
	else if(name == "meshlight")
	{
		// With lights off, this element, exit portals, rectangle lights and env_map are skipped
		// without being parsed, so errors inside them go unreported. background and skylight are
		// processed either way.
		if(lights)
			parseMeshLight(thread_context, e, world, document_directory, context);
	}
	else if(name == "exit_portal")
	{
		if(lights)
			parseExitPortal(thread_context, e, world, document_directory, context);
	}
	else if(name == "rectanglelight")
	{
		if(lights)
			parseRectangleLight(thread_context, e, world);
	}
	else if(name == "background")
		parseBackground(e, world, document_directory);
	else if(name == "skylight")
		parseSkyLight(e, world, print_output);
	else if(name == "tonemapping")
	{
		// A later tonemapping element replaces an earlier one. The flag set next is what loadScene
		// tests at the end.
		settings.tone_mapper = parseToneMapping(e, base_directory, print_output);
		context.tonemapping_seen = true;
	}
	else if(name == "include")
		processInclude(thread_context, e, world, document_directory, lights, context, settings, print_output,
		               camera_settings);
	else if(name == "material")
		parseMaterial(thread_context, e, context, base_directory, document_directory, print_output, settings.verbose,
		              cache_directory, false);
	else if(name == "mesh")
		parseMesh(args, e, world);
	else if(name == "env_map")
	{
		if(lights)
			parseEnvMap(e, world, document_directory, print_output);
	}
	else if(name == "medium")
		parseMedium(e, context);
	else if(name == "alias_material")
		parseAliasMaterial(*e, context);
	else if(name == "layer_name")
		parseLayerName(*e, settings);
	else if(name == "background_settings")
		parseBackgroundSettings(args, *e, world);
	else if(name == "metadata" || name == "script")
	{
	}
	else
		throw SceneLoaderExcep("Unknown element type: " + name + " " + elemContext(*e));
}

void SceneLoader::processInclude(ThreadContext& thread_context, const TiXmlNode* include, World& world,
                                 const std::string& document_directory, bool lights, SceneLoadContext& context,
                                 RendererSettings& settings, PrintOutput& print_output,
                                 CameraParseSettings& camera_settings)
{
	static const char* allowed[] = {"pathname", nullptr};
	checkOnlyElements(*include, allowed);
	// The path is relative to the document that holds the include. Files named inside the included
	// document are relative to its own folder: "parts/a.xml" in /s makes /s/parts the new
	// directory.
	const std::string pathname = TinyXmlWrapper::textChild(*include, "pathname");
	const std::string full_path = FileUtils::join(document_directory, pathname);
	const std::string new_directory = FileUtils::getDirectory(full_path);

	// A file already open further up the chain would include itself again without end.
	const std::string key = normalisedPath(full_path);
	// The stack holds only the files open at this moment, so including one file twice side by side
	// is allowed, but not from within itself.
	for(const std::string& open : include_stack)
		if(open == key)
			throw SceneLoaderExcep("Include cycle detected: '" + full_path + "' " + elemContext(*include));
	// The root file counts too, so at most 100 files are open at once: the root and 99 includes
	// below it.
	if(include_stack.size() >= max_include_depth)
		throw SceneLoaderExcep("Include cycle detected: '" + full_path + "' (includes nested more than " +
		                       std::to_string(max_include_depth) + " deep) " + elemContext(*include));

	print_output.print("Processing included XML file '" + full_path + "'...");
	// Each path out of this function from here on must pop this entry exactly once; one left
	// behind would make a later include of the same file look like a cycle.
	include_stack.push_back(key);
	try
	{
		TavrinXMLDoc doc(full_path, thread_context.stop_request);
		// An included file must have "scenedata" as its root, where the main file has "scene". It
		// works on the same context and settings, so what it defines is there for the elements
		// after the include.
		processRootElement(thread_context, doc.getRootElement("scenedata"), world, new_directory, lights, context,
		                   settings, print_output, camera_settings);
	}
	catch(const TavrinXMLDocExcep& e)
	{
		include_stack.pop_back();
		throw SceneLoaderExcep(e.what());
	}
	catch(const SceneLoaderExcep& e)
	{
		include_stack.pop_back();
		// Each level of nesting passes the exception through inFile with its own path as the error
		// travels outwards.
		throw e.inFile(full_path);
	}
	catch(...)
	{
		include_stack.pop_back();
		throw;
	}
	include_stack.pop_back();
}

// The result is never null: a missing child throws, so callers need no check.
const TiXmlElement* SceneLoader::getChildElement(const TiXmlNode* parent, const std::string& name)
{
	const TiXmlElement* e = parent->FirstChildElement(name.c_str());
	if(!e)
		throw SceneLoaderExcep("Failed to find expected element '" + name + "' " + elemContext(*parent));
	return e;
}
