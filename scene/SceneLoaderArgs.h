#pragma once

#include <string>

class PrintOutput;
class SceneLoadContext;
class ThreadContext;

// What an element reader is given besides its element; built afresh for each top-level element. Readers only
// read it. scene_directory is the directory of the file that holds the element: relative paths join to it.
struct SceneLoaderArgs
{
	ThreadContext& thread_context;
	SceneLoadContext& load_context;
	PrintOutput& print_output;
	bool verbose; // the render settings' flag when the element is met
	std::string scene_directory;
	std::string base_directory;  // the resources folder
	std::string cache_directory; // the per-user cache folder
};
