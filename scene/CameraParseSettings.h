#pragma once

#include <memory>
#include <string>
#include <tinyxml.h>

// The scene's camera element, kept by the document reader until the render settings are final, and the
// directory of the file that held it (aperture and obstacle-map paths resolve against it).
struct CameraParseSettings
{
	std::unique_ptr<TiXmlNode> camera_element; // a deep copy; null until a camera element is met
	std::string scene_directory;
};
