#pragma once

#include "graphics/Map2D.h"
#include "utils/NameMap.h"
#include "utils/Reference.h"
#include "utils/Singleton.h"

#include <string>

// Process-wide cache of decoded pictures by exact path string: each path is decoded once and shared by every
// texture unit that names it. Used by the scene loader only (no lock); entries stay until deletion.
class TextureServer final : public Singleton<TextureServer>
{
public:
	TextureServer();
	~TextureServer() override;

	// Throws TextureServerExcep when the file is missing or cannot be decoded (the cache is unchanged).
	Reference<Map2D> getTexForPath(const std::string& path);
	static Reference<Map2D> loadTexture(const std::string& path);

private:
	NameMap<Reference<Map2D>> textures;
};
