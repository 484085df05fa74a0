/*
 * Builds the network settings from layered XML files and writes them back in the same form. A
 * defaults file has to supply each key, after which optional settings files override single keys.
 * XML and value errors from reading, and file errors from writing, are turned into
 * Tavrin::Exception, so callers have one type to catch.
 */
#include "render/Settings.h"

#include "scene_model/TavrinSceneParseUtils.h"
#include "utils/Exception.h"
#include "utils/FileUtils.h"
#include "utils/TavrinXMLDoc.h"

namespace
{

using Tavrin::TavrinSceneParseUtils;

// Reads the keys of one settings file into the record: every key when all_required, else only
// those present as children of the root.
void readSettingsFile(const std::string& path, bool all_required, Settings& settings)
{
	// The root element belongs to doc, which therefore has to live until the last key is read.
	TavrinXMLDoc doc(path);
	const TiXmlElement& root = *doc.getRootElement("settings");
	if(all_required || root.FirstChildElement("use_network_manager"))
		settings.use_network_manager = TavrinSceneParseUtils::parseBool(root, "use_network_manager");
	if(all_required || root.FirstChildElement("network_manager_hostname"))
		settings.network_manager_hostname = TavrinSceneParseUtils::parseString(root, "network_manager_hostname");
	if(all_required || root.FirstChildElement("do_master_search_broadcast"))
		settings.do_master_search_broadcast = TavrinSceneParseUtils::parseBool(root, "do_master_search_broadcast");
}

// The text with the characters that XML gives a meaning escaped, so that it reads back as written.
std::string escapeXMLText(const std::string& text)
{
	// Works on the source characters one at a time, so the ampersand of an added entity is not
	// escaped again: a&b becomes a&amp;b.
	std::string out;
	for(char c : text)
	{
		if(c == '&')
			out += "&amp;";
		else if(c == '<')
			out += "&lt;";
		else if(c == '>')
			out += "&gt;";
		else
			out += c;
	}
	return out;
}

} // namespace

Settings::Settings()
    : use_network_manager(false)
    , do_master_search_broadcast(false)
{
}

Settings Settings::parseSettings(const std::string& base_dir, const std::string& appdata_dir)
{
	Settings settings;
	try
	{
		readSettingsFile(FileUtils::join(base_dir, "default_settings.xml"), true, settings);
		// Order matters, as the later file wins: if the base directory's file sets a key to true
		// and the application data one to false, the result is false. A key missing from both
		// keeps its default, and a missing file is skipped.
		for(const std::string& dir : {base_dir, appdata_dir})
		{
			const std::string path = FileUtils::join(dir, "settings.xml");
			if(FileUtils::fileExists(path))
				readSettingsFile(path, false, settings);
		}
	}
	catch(const TavrinXMLDocExcep& e)
	{
		throw Tavrin::Exception(e.what());
	}
	catch(const Tavrin::TavrinSceneParseUtilsExcep& e)
	{
		throw Tavrin::Exception(e.what());
	}
	return settings;
}

// Writes all three keys, so a file saved under a settings.xml path that parseSettings reads
// overrides each default, including those the user never changed.
void Settings::saveToDisk(const std::string& path) const
{
	const auto boolText = [](bool b) { return std::string(b ? "true" : "false"); };
	std::string text;
	text += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
	text += "<settings>\r\n";
	text += "\t<use_network_manager>" + boolText(use_network_manager) + "</use_network_manager>\r\n";
	text +=
	    "\t<network_manager_hostname>" + escapeXMLText(network_manager_hostname) + "</network_manager_hostname>\r\n";
	text +=
	    "\t<do_master_search_broadcast>" + boolText(do_master_search_broadcast) + "</do_master_search_broadcast>\r\n";
	text += "</settings>\r\n";
	try
	{
		FileUtils::writeEntireFile(path, text);
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		throw Tavrin::Exception(e.what());
	}
}
