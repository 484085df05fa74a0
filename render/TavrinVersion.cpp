/*
 * Joins program name, version number and platform into one line.
 */
#include "render/TavrinVersion.h"

const std::string tavrin_version = TAVRIN_VERSION_NUMBER;

std::string tavrinVersionDescription()
{
	return "Tavrin Renderer v" + tavrin_version + ", " + "Linux 64-bit " + "build.";
}
