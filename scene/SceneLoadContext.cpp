/*
 * Resolves material names and aliases for one scene load, and keeps each name's current medium
 * apart from the ownership of all media, so that the current ones can be handed out alone.
 */
#include "scene/SceneLoadContext.h"

void SceneLoadContext::addMaterialAlias(const std::string& current_name, const std::string& new_name)
{
	Reference<Material> target;
	if(materials.isInserted(current_name))
		target = materials.getValue(current_name);
	else if(material_aliases.isInserted(current_name))
		target = material_aliases.getValue(current_name);
	else
		return;
	// The alias holds the material itself, so registering another material under current_name
	// later leaves the alias as it was.
	material_aliases.insert(new_name, target);
}

Reference<Material> SceneLoadContext::findMaterial(const std::string& name) const
{
	if(materials.isInserted(name))
		return materials.getValue(name);
	if(material_aliases.isInserted(name))
		return material_aliases.getValue(name);
	return Reference<Material>();
}

void SceneLoadContext::addMedium(const std::string& name, std::unique_ptr<Medium> medium)
{
	// The raw pointer is taken first, because the move below leaves medium null.
	media.insert(name, medium.get());
	owned_media.push_back(std::move(medium));
}

std::vector<std::unique_ptr<Medium>> SceneLoadContext::releaseCurrentMedia()
{
	std::vector<std::unique_ptr<Medium>> current;
	for(NameMap<Medium*>::const_iterator it = media.begin(); it != media.end(); ++it)
		for(std::unique_ptr<Medium>& m : owned_media)
			if(m.get() == it->second)
				current.push_back(std::move(m));
	// Moved-out slots are now null, so what remains is the replaced media. With A then B added as
	// "skin" and C as "fog", C and B are returned and A stays owned.
	std::vector<std::unique_ptr<Medium>> replaced;
	for(std::unique_ptr<Medium>& m : owned_media)
		if(m)
			replaced.push_back(std::move(m));
	owned_media = std::move(replaced);
	media = NameMap<Medium*>();
	return current;
}
