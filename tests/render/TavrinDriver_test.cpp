/*
 * Follows a TavrinDriver from construction through init to destruction, then checks how XML
 * fragments change renderer settings. Construction makes the cache and output folders and claims a
 * default output name, init takes the parsed command line and creates process-wide tables, and the
 * destructor gives up both the name and the tables. What the driver reports goes to a recording
 * sink, whose messages the tests compare in order. The settings tests pass XML to the static
 * parser or to a live driver and look at the changed fields or the error text.
 */
#include "geometry/IESData.h"
#include "lang/llvm/VMFactory.h"
#include "materials/AdaptiveMeasuredBRDFData.h"
#include "materials/ComplexIOR.h"
#include "materials/MeasuredBRDFData.h"
#include "materials/PhongEnergyManager.h"
#include "materials/TextureServer.h"
#include "render/BufferedPrintOutput.h"
#include "render/LogMessage.h"
#include "render/TavrinDriver.h"
#include "render/TavrinDriverExcep.h"
#include "render/TavrinVersion.h"
#include "render/TopLevelDriver.h"
#include "spectral/SingleFreq.h"
#include "tests/render/ExpectedTexts.h"
#include "tests/render/RecordingSink.h"
#include "tests/utils/TempDir.h"
#include "utils/Profiler.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace
{

// The drivers made here keep using the sink and the temporary folder, so they must go first. They
// do: a driver is local to a test body, and the fixture's members are destroyed after the body has
// ended.
class TavrinDriverTest : public ::testing::Test
{
protected:
	TavrinDriverTest() { std::filesystem::create_directories(dir.path + "/appdata"); }
	std::unique_ptr<TavrinDriver> makeDriver(const std::string& scene_path)
	{
		return std::make_unique<TavrinDriver>(resources, dir.path + "/appdata", scene_path, true, &sink);
	}
	const std::string resources = TAVRIN_SOURCE_DIR "/Resources/";
	TempDir dir;
	RecordingSink sink;
};

TEST_F(TavrinDriverTest, PrintsBecomeLogMessages)
{
	const auto driver = makeDriver("s.tvs");
	driver->print("line");
	driver->print("");
	driver->printStr("part");
	driver->printStr("");
	const auto logs = sink.all<LogMessage>();
	// Four messages for four calls: construction sends none, and empty texts are still sent. print
	// adds a line break, while printStr passes its text on unchanged.
	ASSERT_EQ(logs.size(), 4u);
	EXPECT_EQ(logs[0]->text, "line\n");
	EXPECT_EQ(logs[1]->text, "\n");
	EXPECT_EQ(logs[2]->text, "part");
	EXPECT_EQ(logs[3]->text, "");
}

TEST_F(TavrinDriverTest, ConstructionMakesTheCacheFoldersAndDefaultOutputNames)
{
	const auto driver = makeDriver("s.tvs");
	for(const char* sub : {"cache", "cache/tree_cache", "cache/network_cache", "cache/elc_cache", "renders"})
		EXPECT_TRUE(std::filesystem::is_directory(dir.path + "/appdata/" + sub)) << sub;
	const std::string png = driver->getPNGPath();
	const std::string prefix = dir.path + "/appdata/renders/im";
	ASSERT_EQ(png.rfind(prefix, 0), 0u) << png;
	// Cuts the prefix and the four characters of ".png", so ".../im123.png" leaves "123". The
	// other three paths must be built on the same digits.
	const std::string secs = png.substr(prefix.size(), png.size() - prefix.size() - 4);
	// In a fresh folder the name is not taken, so no "_2" suffix is added; its underscore would
	// fail this check.
	EXPECT_EQ(secs.find_first_not_of("0123456789"), std::string::npos) << secs;
	EXPECT_EQ(driver->getTVIPath(), prefix + secs + ".tvi");
	EXPECT_EQ(driver->getUntonemappedEXRPath(), prefix + secs + "_untonemapped.exr");
	EXPECT_EQ(driver->getTonemappedEXRPath(), prefix + secs + "_tonemapped.exr");
	EXPECT_TRUE(sink.messages.empty());
}

TEST_F(TavrinDriverTest, DriversConstructedInTheSameSecondGetDifferentDefaultNames)
{
	// Constructed until three fall in one second.
	std::vector<std::unique_ptr<TavrinDriver>> drivers;
	std::string secs;
	for(int attempt = 0; attempt < 100; ++attempt)
	{
		// Dropping the previous drivers frees their names. Otherwise a retry within the same
		// second would begin at "_4", and the suffix would end up in secs.
		drivers.clear();
		for(int i = 0; i < 3; ++i)
			drivers.push_back(makeDriver("s.tvs"));
		// Skips the "im" of the first name. If the third name starts with the same digits and an
		// underscore, no second boundary fell between them; otherwise the loop tries again.
		secs = drivers[0]->getDefaultName().substr(2);
		if(drivers[2]->getDefaultName().rfind("im" + secs + "_", 0) == 0)
			break;
	}
	EXPECT_EQ(drivers[0]->getDefaultName(), "im" + secs);
	EXPECT_EQ(drivers[1]->getDefaultName(), "im" + secs + "_2");
	EXPECT_EQ(drivers[2]->getDefaultName(), "im" + secs + "_3");
	const std::string renders = dir.path + "/appdata/renders/";
	EXPECT_EQ(drivers[1]->getPNGPath(), renders + "im" + secs + "_2.png");
	EXPECT_EQ(drivers[1]->getTVIPath(), renders + "im" + secs + "_2.tvi");
	EXPECT_EQ(drivers[1]->getTonemappedEXRPath(), renders + "im" + secs + "_2_tonemapped.exr");

	// A picture already in the folder takes its name too; a driver's name is free again once it is gone.
	std::ofstream(renders + "im" + secs + "_4_untonemapped.exr") << "x";
	// The "_4" file is an untonemapped EXR, not a PNG, yet it blocks the name, so one existing
	// output kind is enough to make the driver move on to "_5".
	const std::unique_ptr<TavrinDriver> fifth = makeDriver("s.tvs");
	// The clock may have moved on since the loop, and then the name has other digits and its
	// suffix says nothing about this case.
	if(fifth->getDefaultName().rfind("im" + secs, 0) == 0)
	{
		EXPECT_EQ(fifth->getDefaultName(), "im" + secs + "_5");
	}
	drivers.clear();
	std::filesystem::remove(renders + "im" + secs + "_4_untonemapped.exr");
	std::vector<std::string> left;
	for(const auto& e : std::filesystem::directory_iterator(renders))
		left.push_back(e.path().filename().string());
	// The claim on a name is a hidden file, such as ".im123_5.reserved", that lives as long as its
	// driver. The three others are gone and the picture was removed, so the fifth driver's is the
	// one entry left.
	EXPECT_EQ(left, std::vector<std::string>{"." + fifth->getDefaultName() + ".reserved"});
}

TEST_F(TavrinDriverTest, MissingLogoFailsConstruction)
{
	std::string error;
	try
	{
		// The constructor itself throws, so a resource folder without the logo is found before
		// init is called.
		TavrinDriver driver(dir.path + "/NoResources/", dir.path + "/appdata", "s.tvs", true, &sink);
	}
	catch(const TavrinDriverExcep& e)
	{
		error = e.what();
	}
	EXPECT_NE(error.find("watermark.png"), std::string::npos) << error;
}

TEST_F(TavrinDriverTest, InitCreatesTheProcessWideTablesAndTheDestructorDeletesThem)
{
	{
		// The inner scope destroys the driver before the null checks below. The tables are shared
		// by the whole process, so one left behind would be seen by later tests.
		const auto driver = makeDriver("s.tvs");
		driver->init(TopLevelDriver::parseArgs({"prog", "s.tvs", "-halt", "30", "-haltspp", "64"}));
		EXPECT_NE(Profiler::instance, nullptr);
		EXPECT_NE(SingleFreq::instance, nullptr);
		EXPECT_NE(IESData::instance, nullptr);
		EXPECT_NE(Lang::VMFactory::instance, nullptr);
		EXPECT_NE(MeasuredBRDFData::instance, nullptr);
		EXPECT_NE(AdaptiveMeasuredBRDFData::instance, nullptr);
		EXPECT_NE(TextureServer::instance, nullptr);
		EXPECT_NE(ComplexIOR::instance, nullptr);
		EXPECT_NE(PhongEnergyManager::instance, nullptr);
		EXPECT_NE(driver->getWorld(), nullptr);
		EXPECT_EQ(driver->getSettings().halt_time, 30.0);
		EXPECT_EQ(driver->getSettings().halt_samples_per_pixel, 64.0);
	}
	EXPECT_EQ(Profiler::instance, nullptr);
	EXPECT_EQ(SingleFreq::instance, nullptr);
	EXPECT_EQ(IESData::instance, nullptr);
	EXPECT_EQ(Lang::VMFactory::instance, nullptr);
	EXPECT_EQ(MeasuredBRDFData::instance, nullptr);
	EXPECT_EQ(AdaptiveMeasuredBRDFData::instance, nullptr);
	EXPECT_EQ(TextureServer::instance, nullptr);
	EXPECT_EQ(ComplexIOR::instance, nullptr);
	EXPECT_EQ(PhongEnergyManager::instance, nullptr);
}

TEST_F(TavrinDriverTest, UncreatableCacheFolderGivesOneWarning)
{
	std::filesystem::create_directories(dir.path + "/appdata");
	// An ordinary file with the folder's name makes the creation of "cache" fail. The constructor
	// reports this as a warning and does not throw.
	std::ofstream(dir.path + "/appdata/cache") << "a file where the folder should be";
	const auto driver = makeDriver("s.tvs");
	const auto logs = sink.all<LogMessage>();
	ASSERT_EQ(logs.size(), 1u);
	EXPECT_EQ(logs[0]->text.rfind("Warning: ", 0), 0u) << logs[0]->text;
	// The folders after the failing one are not attempted.
	EXPECT_FALSE(std::filesystem::exists(dir.path + "/appdata/renders"));
}

TEST_F(TavrinDriverTest, InitTakesOutputAndResumePaths)
{
	const auto driver = makeDriver("scenes/room/s.tvs");
	driver->init(TopLevelDriver::parseArgs({"prog", "scenes/room/s.tvs", "-o", "o.png", "-tvio", "o.tvi", "-texro",
	                                        "t.exr", "-uexro", "u.exr", "-r", "old.tvi"}));
	// Paths from the command line replace the default names exactly as given, without being moved
	// into the renders folder.
	EXPECT_EQ(driver->getPNGPath(), "o.png");
	EXPECT_EQ(driver->getTVIPath(), "o.tvi");
	EXPECT_EQ(driver->getTonemappedEXRPath(), "t.exr");
	EXPECT_EQ(driver->getUntonemappedEXRPath(), "u.exr");
	EXPECT_EQ(driver->getResumePath(), "old.tvi");
	EXPECT_EQ(driver->getSceneDirectory(), "scenes/room");
	// The order is part of the check: version first, then the resume line, then the scene path.
	EXPECT_EQ(sink.text<LogMessage>(), tavrinVersionDescription() + "\n" +
	                                       "Resuming with tavrin image buffer 'old.tvi'...\n" +
	                                       "Scene file path: 'scenes/room/s.tvs'\n");
}

TEST_F(TavrinDriverTest, InitWithoutScenePathPrintsUsageAndFails)
{
	const auto driver = makeDriver("");
	// The exception is caught below so that the test still reaches GetCapturedStdout, which ends
	// the capture.
	testing::internal::CaptureStdout();
	std::string error;
	try
	{
		driver->init(TopLevelDriver::parseArgs({"prog", "--gen"}));
	}
	catch(const TavrinDriverExcep& e)
	{
		error = e.what();
	}
	EXPECT_EQ(testing::internal::GetCapturedStdout(), expected_usage);
	EXPECT_EQ(error, "No Scene file path specified.");
	// The version has already gone to the sink when the missing path is noticed; the usage goes to
	// standard output instead.
	EXPECT_EQ(sink.text<LogMessage>(), tavrinVersionDescription() + "\n");
}

TEST(TavrinDriverDeathTest, BuildSpeedTestEndsTheProcessWithZero)
{
	TempDir dir;
	// The block runs in a child process, so the exit ends that one and not the test program. The
	// sink and driver are therefore made inside it.
	EXPECT_EXIT(
	    {
		    RecordingSink sink;
		    TavrinDriver driver(TAVRIN_SOURCE_DIR "/Resources/", dir.path + "/appdata", "s.tvs", true, &sink);
		    driver.init(TopLevelDriver::parseArgs({"prog", "--buildspeedtest"}));
	    },
	    testing::ExitedWithCode(0), "");
}

} // namespace

namespace
{

// Gives the error text, or an empty one if nothing was thrown. Other exception types pass through
// and fail the calling test.
std::string driverError(const std::function<void()>& f)
{
	try
	{
		f();
	}
	catch(const TavrinDriverExcep& e)
	{
		return e.what();
	}
	return "";
}

TEST(TavrinDriverSettings, SettingsFragmentsAndTheirErrors)
{
	// The same record goes through the calls below, so their effects add up: width is 50 after the
	// first fragment and 70 after the second.
	BufferedPrintOutput out;
	RendererSettings s;
	TavrinDriver::parseRendererSettings(
	    "<?xml version=\"1.0\"?><config><renderer_settings><width>50</width></renderer_settings></config>", s, out);
	EXPECT_EQ(s.width, 50);
	// Fragments one after another: a later element replaces an earlier one, the others stay.
	TavrinDriver::parseRendererSettings("<config><renderer_settings><width>60</width><height>7</height><width>wide"
	                                    "</width><width>70</width></renderer_settings></config>",
	                                    s, out);
	// Of the three widths 60, "wide" and 70 the last counts, and the bad one before it raises no
	// error. Alone, as in the fragment further down, "wide" does fail.
	EXPECT_EQ(s.width, 70);
	EXPECT_EQ(s.height, 7);

	EXPECT_EQ(driverError([&] { TavrinDriver::parseRendererSettings("<x/>", s, out); }),
	          "could not find root 'config' element in XML '<x/>'");
	EXPECT_EQ(driverError([&] { TavrinDriver::parseRendererSettings("<config>", s, out); })
	              .rfind("Error while parsing XML: '<config>': ", 0),
	          0u);
	// The conversion error must quote the whole fragment, so that a user can see which text it
	// came from.
	const std::string bad = "<config><renderer_settings><width>wide</width></renderer_settings></config>";
	const std::string e = driverError([&] { TavrinDriver::parseRendererSettings(bad, s, out); });
	EXPECT_NE(e.find(" (In XML '" + bad + "')"), std::string::npos) << e;

	TempDir dir;
	EXPECT_EQ(driverError([&] { TavrinDriver::parseIniFile(dir.path, s, out); }),
	          "Failed to open file '" + dir.path + "/inifile.xml'.");
}

TEST_F(TavrinDriverTest, LiveEditsChangeOnlyWhatTheyName)
{
	const auto driver = makeDriver("s.tvs");
	// A reference to the driver's own settings, so each edit below shows without fetching them
	// again. The edits work on a driver that has not been through init.
	RendererSettings& s = driver->getSettings();
	const double period = s.image_save_period;
	driver->updateXMLElement("<renderer_settings><watermark>true</watermark></renderer_settings>");
	EXPECT_TRUE(s.watermark);
	EXPECT_EQ(s.image_save_period, period);
	EXPECT_FALSE(s.save_tvi);

	driver->updateXMLElement("<aperture_diffraction><enabled>true</enabled></aperture_diffraction>");
	EXPECT_TRUE(s.aperture_diffraction);
	driver->updateXMLElement("<layer_controls><layer_control><scale>1 2 3</scale></layer_control><layer_control>"
	                         "<scale>0.5 0.5 0.5</scale></layer_control></layer_controls>");
	// Each layer_control gives one layer, in order; the green gain of the first comes from the
	// middle number of "1 2 3".
	ASSERT_EQ(s.layers.size(), 2u);
	EXPECT_EQ(s.layers[0].gain.y, 2.0);
	driver->updateXMLElement("<white_point><chromaticity_coordinates><x>0.3127</x><y>0.329</y>"
	                         "</chromaticity_coordinates></white_point>");
	ASSERT_TRUE(s.colour_space_converter.nonNull());
	EXPECT_NEAR(s.colour_space_converter->getWhiteX(), 0.3127, 1e-6);
	driver->updateXMLElement("<tonemapping><linear><scale>3</scale></linear></tonemapping>");
	ASSERT_TRUE(s.tone_mapper.nonNull());

	// The root element's name selects what is edited, so well-formed XML with an unknown root has
	// its own error, apart from text that does not parse.
	EXPECT_EQ(driverError([&] { driver->updateXMLElement("<foo/>"); }), "Unknown element 'foo'");
	EXPECT_EQ(driverError([&] { driver->updateXMLElement("not xml <"); }), "XML Parse failed.");
	EXPECT_EQ(driverError([&] { driver->updateXMLElement(""); }), "XML Parse failed.");
}

} // namespace
