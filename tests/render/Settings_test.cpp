/*
 * Checks how Settings is read from XML files and written back. A read starts from
 * default_settings.xml in the resource folder, then lays settings.xml from that folder and
 * settings.xml from the appdata folder over it, the last one winning. The fixture writes the given
 * texts into its own pair of folders and parses them, so a test compares either the resulting
 * fields or the text of the thrown exception. The saving tests go the other way: they write a
 * record as the appdata file and read it back over defaults.
 */
#include "render/Settings.h"
#include "tests/utils/TempDir.h"
#include "utils/Exception.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace
{

// The body goes in unescaped, so callers can pass elements; a root other than "settings" makes the
// wrong-root case.
std::string settingsDoc(const std::string& body, const std::string& root = "settings")
{
	return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + root + ">" + body + "</" + root + ">\n";
}

const std::string full_default = settingsDoc("<use_network_manager>false</use_network_manager>"
                                             "<network_manager_hostname>default-host</network_manager_hostname>"
                                             "<do_master_search_broadcast>false</do_master_search_broadcast>");

class SettingsFiles : public ::testing::Test
{
protected:
	SettingsFiles()
	{
		std::filesystem::create_directories(base());
		std::filesystem::create_directories(appdata());
	}
	std::string base() const { return dir.path + "/Resources"; }
	std::string appdata() const { return dir.path + "/appdata"; }
	// The temporary stream closes at the end of the statement, so the text is on disk before a
	// parse starts. The folder has to exist already, as ofstream does not create it.
	static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
	// Writes the files that are not empty texts and reads the settings.
	Settings read(const std::string& defaults, const std::string& base_override, const std::string& appdata_override)
	{
		// An empty text means "do not write", not "remove": a file left by an earlier read or by
		// saveToDisk stays and is parsed. The round-trip tests rely on this, and the table tests
		// must delete files between rows.
		if(!defaults.empty())
			write(base() + "/default_settings.xml", defaults);
		if(!base_override.empty())
			write(base() + "/settings.xml", base_override);
		if(!appdata_override.empty())
			write(appdata() + "/settings.xml", appdata_override);
		return Settings::parseSettings(base(), appdata());
	}
	std::string errorOf(const std::string& defaults, const std::string& base_override,
	                    const std::string& appdata_override)
	{
		try
		{
			read(defaults, base_override, appdata_override);
		}
		catch(const Tavrin::Exception& e)
		{
			return e.what();
		}
		// A read that unexpectedly succeeds gives this text, which then shows up as a mismatch
		// against the expected error.
		return "no error";
	}

	TempDir dir;
};

TEST_F(SettingsFiles, DefaultsHoldUntilAFileIsRead)
{
	const Settings s;
	EXPECT_FALSE(s.use_network_manager);
	EXPECT_FALSE(s.do_master_search_broadcast);
	EXPECT_EQ(s.network_manager_hostname, "");
}

TEST_F(SettingsFiles, LaterFilesReplaceOnlyTheKeysTheyHold)
{
	// In the third row the base file sets "base-host", the appdata file replaces it with
	// "user-host" and turns the manager on, and broadcast stays false from the defaults. In the
	// last row a present but empty element still replaces "default-host", and the unknown element
	// is ignored.
	const struct
	{
		std::string base_override, appdata_override;
		bool use_manager, broadcast;
		std::string host;
	} cases[] = {
	    {"", "", false, false, "default-host"},
	    {settingsDoc("<do_master_search_broadcast>true</do_master_search_broadcast>"), "", false, true, "default-host"},
	    {settingsDoc("<network_manager_hostname>base-host</network_manager_hostname>"),
	     settingsDoc("<network_manager_hostname>user-host</network_manager_hostname>"
	                 "<use_network_manager>true</use_network_manager>"),
	     true, false, "user-host"},
	    {"", settingsDoc("<network_manager_hostname></network_manager_hostname><other>x</other>"), false, false, ""},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.base_override + " | " + c.appdata_override);
		// Without the removal the last row, which writes no base file, would still read the third
		// row's. Removing a file that does not exist is not an error.
		std::filesystem::remove(base() + "/settings.xml");
		std::filesystem::remove(appdata() + "/settings.xml");
		const Settings s = read(full_default, c.base_override, c.appdata_override);
		EXPECT_EQ(s.use_network_manager, c.use_manager);
		EXPECT_EQ(s.do_master_search_broadcast, c.broadcast);
		EXPECT_EQ(s.network_manager_hostname, c.host);
	}
}

TEST_F(SettingsFiles, FaultsInAnyFileFailTheWholeRead)
{
	const std::string missing_key = settingsDoc("<use_network_manager>false</use_network_manager>"
	                                            "<do_master_search_broadcast>false</do_master_search_broadcast>");
	const std::string all_keys_override = settingsDoc("<use_network_manager>false</use_network_manager>"
	                                                  "<network_manager_hostname>h</network_manager_hostname>"
	                                                  "<do_master_search_broadcast>false</do_master_search_broadcast>");
	const struct
	{
		std::string defaults, base_override, appdata_override, error_start;
	} cases[] = {
	    // A key missing from the defaults fails even when both other files set it.
	    {missing_key, all_keys_override, all_keys_override, "could not find element 'network_manager_hostname'."},
	    {full_default, settingsDoc("<use_network_manager>True</use_network_manager>"), "",
	     "Invalid boolean value (Should be 'true' or 'false')."},
	    {full_default, "", settingsDoc("<do_master_search_broadcast>yes</do_master_search_broadcast>"),
	     "Invalid boolean value (Should be 'true' or 'false')."},
	    {full_default, "", settingsDoc("", "config"),
	     "Could not find root 'settings' element in file '" + appdata() + "/settings.xml'."},
	    {full_default, "<settings><use_network_manager>", "", "failed to load XML doc from path '"},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.error_start);
		// The second and third rows expect the same text, so a leftover "True" in the base file
		// would let the third row pass without its own fault being noticed.
		std::filesystem::remove(base() + "/settings.xml");
		std::filesystem::remove(appdata() + "/settings.xml");
		const std::string error = errorOf(c.defaults, c.base_override, c.appdata_override);
		// Searching backwards from position 0 can match only at the start, so this is a "starts
		// with" test; the XML load error goes on with a path after the compared part.
		EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
	}
}

TEST_F(SettingsFiles, MissingDefaultsFileFails)
{
	EXPECT_EQ(errorOf("", "", ""), "Failed to open file '" + base() + "/default_settings.xml'.");
}

TEST_F(SettingsFiles, SavedRecordReadsBackAsAnOverride)
{
	Settings s;
	s.use_network_manager = true;
	s.do_master_search_broadcast = false;
	s.network_manager_hostname = "render-manager.local";
	s.saveToDisk(appdata() + "/settings.xml");

	// Binary mode keeps the "\r\n" line ends as written, so they can be compared exactly.
	std::ifstream in(appdata() + "/settings.xml", std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	EXPECT_EQ(text.str(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
	                      "<settings>\r\n"
	                      "\t<use_network_manager>true</use_network_manager>\r\n"
	                      "\t<network_manager_hostname>render-manager.local</network_manager_hostname>\r\n"
	                      "\t<do_master_search_broadcast>false</do_master_search_broadcast>\r\n"
	                      "</settings>\r\n");

	// Broadcast is true here and false in the saved record, so reading back false proves that a
	// false value is written out and overrides too.
	const std::string broadcasting_default =
	    settingsDoc("<use_network_manager>false</use_network_manager>"
	                "<network_manager_hostname>default-host</network_manager_hostname>"
	                "<do_master_search_broadcast>true</do_master_search_broadcast>");
	const Settings back = read(broadcasting_default, "", "");
	EXPECT_TRUE(back.use_network_manager);
	EXPECT_FALSE(back.do_master_search_broadcast);
	EXPECT_EQ(back.network_manager_hostname, "render-manager.local");
}

TEST_F(SettingsFiles, SavedHostNameWithMarkupCharactersReadsBackUnchanged)
{
	Settings s;
	// Written raw, "<" and "&" would break the XML, so the text has to be escaped on saving and
	// restored on reading.
	s.network_manager_hostname = "a<b&c>";
	s.saveToDisk(appdata() + "/settings.xml");
	EXPECT_EQ(read(full_default, "", "").network_manager_hostname, "a<b&c>");
}

TEST_F(SettingsFiles, SaveToUnwritablePathFails)
{
	Settings s;
	// The parent folders do not exist and saveToDisk is expected to throw rather than create them.
	EXPECT_THROW(s.saveToDisk(dir.path + "/no/such/folder/settings.xml"), Tavrin::Exception);
}

TEST_F(SettingsFiles, ShippedDefaultsParse)
{
	// The appdata folder is empty, so no user override takes part.
	const Settings s = Settings::parseSettings(TAVRIN_SOURCE_DIR "/Resources", appdata());
	EXPECT_FALSE(s.use_network_manager);
	EXPECT_FALSE(s.do_master_search_broadcast);
	EXPECT_EQ(s.network_manager_hostname, "");
}

} // namespace
