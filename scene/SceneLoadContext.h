#pragma once

#include "geometry/Geometry.h"
#include "materials/Material.h"
#include "materials/Medium.h"
#include "utils/AlignedRef.h"
#include "utils/NameMap.h"
#include "utils/Reference.h"

#include <memory>
#include <string>
#include <vector>

// The named objects of one scene load (a scene file with its includes), looked up by the elements that follow
// their own: meshes, media, materials and material aliases by name, and whether the tone mapping was seen.
// Names resolve in document order; material look-ups try the material map first and the alias map second.
// Media: the map names the current medium of each name. The context owns every medium it is given until the
// loader hands the current ones to the World; a replaced one stays owned here, since materials read before
// the replacement still point to it (the loader, and with it this context, outlives the World it filled).
class SceneLoadContext
{
public:
	NameMap<AlignedRef<Geometry, 16>> meshes;
	NameMap<Medium*> media;
	bool tonemapping_seen = false;
	NameMap<Reference<Material>> materials;
	NameMap<Reference<Material>> material_aliases;

	// Enters new_name as an alias of the material (or of the material an alias stands for) named current_name;
	// an unknown current name changes nothing. A later alias of the same name replaces the earlier one.
	void addMaterialAlias(const std::string& current_name, const std::string& new_name);

	// The material registered under the name, else the aliased one; null when neither exists.
	Reference<Material> findMaterial(const std::string& name) const;

	// Takes ownership of the medium and makes it the medium of its name.
	void addMedium(const std::string& name, std::unique_ptr<Medium> medium);

	// Hands over the current media in ascending name order and empties the map; replaced media stay owned.
	std::vector<std::unique_ptr<Medium>> releaseCurrentMedia();
	size_t numReplacedMedia() const { return owned_media.size() - media.size(); }

private:
	std::vector<std::unique_ptr<Medium>> owned_media;
};
