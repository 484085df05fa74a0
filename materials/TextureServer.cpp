/*
 * Resolves a texture path, decodes the picture and keeps the result for later requests.
 */
#include "materials/TextureServer.h"

#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"
#include "materials/TextureServerExcep.h"
#include "utils/ConPrint.h"
#include "utils/FileUtils.h"

TextureServer::TextureServer() {}

TextureServer::~TextureServer() {}

Reference<Map2D> TextureServer::getTexForPath(const std::string& path)
{
	if(textures.isInserted(path))
		return textures.getValue(path);
	// Insertion follows a successful load, so a path that failed is tried again on the next
	// request.
	Reference<Map2D> map = loadTexture(path);
	textures.insert(path, map);
	return map;
}

// Does not touch the cache, so each direct call decodes again.
Reference<Map2D> TextureServer::loadTexture(const std::string& path)
{
	std::string os_path;
	try
	{
		os_path = FileUtils::getActualOSPath(path);
	}
	catch(FileUtils::FileUtilsExcep& e)
	{
		throw TextureServerExcep(e.what());
	}
	try
	{
		return ImFormatDecoder::decodeImage(os_path);
	}
	catch(ImFormatExcep& e)
	{
		conPrint("Warning: failed to decode texture '" + os_path + "'.");
		throw TextureServerExcep(e.what());
	}
}
