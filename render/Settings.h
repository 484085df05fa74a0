#pragma once

#include <string>

// The network settings of a node, read from "default_settings.xml" (which must hold every key) and
// then the optional "settings.xml" of the resources folder and of the application-data folder,
// each replacing only the keys it holds. A plain value type.
class Settings
{
public:
	Settings();

	// The layered record; a fault in any of the three files throws Tavrin::Exception with the
	// finder's message and nothing is returned.
	static Settings parseSettings(const std::string& base_dir, const std::string& appdata_dir);

	// Writes the record as a settings file (CR LF line ends), replacing the file. Throws
	// Tavrin::Exception.
	void saveToDisk(const std::string& path) const;

	bool use_network_manager;
	bool do_master_search_broadcast;
	std::string network_manager_hostname;
};
