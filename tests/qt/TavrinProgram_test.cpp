#include "FakeTavrinInterface.h"
#include "QtTestEnvironment.h"
#include "qt/QtUtils.h"
#include "qt/SlaveGUI.h"
#include "qt/renderer/GuiHooks.h"
#include "render/TopLevelDriver.h"

#include <QDialog>
#include <QDir>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <fstream>
#include <gtest/gtest.h>

namespace
{

QProcessEnvironment programEnvironment(const QString& home)
{
	QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
	env.insert("HOME", home);
	env.insert("XDG_DATA_HOME", home + "/data");
	env.insert("XDG_CONFIG_HOME", home + "/config");
	env.insert("XDG_RUNTIME_DIR", home + "/runtime");
	env.insert("TAVRIN_GUI_NONINTERACTIVE", "1");
	if(env.value("QT_QPA_PLATFORM").isEmpty())
		env.insert("QT_QPA_PLATFORM", "offscreen");
	return env;
}

TEST(TavrinProgram, RefusedCommandLineExitsWithTheParserMessage)
{
	QTemporaryDir home;
	QDir().mkpath(home.path() + "/runtime");
	QProcess p;
	p.setProcessEnvironment(programEnvironment(home.path()));
	p.start(TAVRIN_GUI_EXE, {"-n", "x"});
	ASSERT_TRUE(p.waitForFinished(60000));
	EXPECT_EQ(1, p.exitCode());
	EXPECT_TRUE(p.readAllStandardError().contains("-n value must be one of 's', 'm', 'wm'.\n"));
}

TEST(TavrinProgram, SceneWithCloseOnHaltRendersAndExits)
{
	QTemporaryDir home;
	QDir().mkpath(home.path() + "/runtime");
	QFile::setPermissions(home.path() + "/runtime",
	                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
	const std::string scene = home.path().toStdString() + "/halt.tvs";
	std::ofstream(scene) << "<scene><renderer_settings><width>40</width><height>30</height>"
	                        "<halt_samples_per_pixel>2</halt_samples_per_pixel><close_gui_on_halt>true"
	                        "</close_gui_on_halt></renderer_settings><tonemapping><reinhard><pre_scale>1</pre_scale>"
	                        "<post_scale>1</post_scale></reinhard></tonemapping><camera><pos>0 -4 0</pos>"
	                        "<forwards>0 1 0</forwards><up>0 0 1</up><aperture_radius>0.0005</aperture_radius>"
	                        "<focus_distance>4</focus_distance><sensor_width>0.036</sensor_width>"
	                        "<lens_sensor_dist>0.04</lens_sensor_dist><white_balance>D65</white_balance></camera>"
	                        "<background><spectrum><uniform><value>1</value></uniform></spectrum></background>"
	                        "</scene>";
	QProcess p;
	p.setProcessEnvironment(programEnvironment(home.path()));
	p.start(TAVRIN_GUI_EXE, {QString::fromStdString(scene)});
	ASSERT_TRUE(p.waitForFinished(300000));
	EXPECT_EQ(0, p.exitCode()) << p.readAllStandardError().toStdString();
	const QDir renders(home.path() + "/data/Tavrin Renderer/renders");
	EXPECT_FALSE(renders.entryList({"*.png"}, QDir::Files).isEmpty());
}

class SlaveGUITest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		GuiHooks::setInterfaceFactory(
		    []
		    {
			    auto* f = new FakeTavrinInterface();
			    FakeTavrinInterface::last = f;
			    return f;
		    });
		QtUtils::setDialogRunner(
		    [this](QDialog&)
		    {
			    ++boxes;
			    return (int)QDialog::Rejected;
		    });
		QtUtils::setPriorityHook([](PlatformUtils::ProcessPriority) {});
	}
	void TearDown() override
	{
		GuiHooks::setInterfaceFactory({});
		QtUtils::setDialogRunner({});
		QtUtils::setPriorityHook({});
		EXPECT_EQ(0, FakeTavrinInterface::alive);
	}
	QTemporaryDir tmp;
	int boxes = 0;
};

TEST_F(SlaveGUITest, PaneAndLogRules)
{
	const std::string appdata = tmp.path().toStdString();
	{
		SlaveGUI w(QtTestEnvironment::resourcesDir(), appdata, TopLevelDriver::parseArgs({"tavrin", "-n", "s"}));
		EXPECT_EQ("Tavrin Network Slave", w.windowTitle());
		EXPECT_EQ(QSize(660, 475), w.size());
		EXPECT_TRUE(w.renderProgressPlainTextEdit->isReadOnly());
		FakeTavrinInterface& f = *FakeTavrinInterface::last;
		EXPECT_EQ((std::vector<std::string>{"-n", "s"}), f.args);
		EXPECT_EQ(1, f.getRefCount());
		ASSERT_NE(nullptr, w.timer);
		EXPECT_EQ(200, w.timer->interval());
		for(int k = 0; k < 5001; ++k)
			f.push(new TavrinLogMessage("x\n"));
		f.push(new TavrinErrorMessage("lost master"));
		f.push(new TavrinLogMessage("after\n"));
		w.onTimerEvent();
		EXPECT_EQ(1, boxes);
		EXPECT_EQ("after\n", w.renderProgressPlainTextEdit->toPlainText());
	}
	std::ifstream log(appdata + "/log.txt");
	const std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
	EXPECT_EQ(0u, all.find("=============================Tavrin Started=======================================\n"));
	EXPECT_NE(std::string::npos, all.find("x\nError: lost master\nafter\n"));
}

TEST_F(SlaveGUITest, FailedStartStaysIdle)
{
	GuiHooks::setInterfaceFactory(
	    []
	    {
		    auto* f = new FakeTavrinInterface();
		    f->execute_result = 1;
		    f->last_error = "ArgumentParserExcep: x";
		    return f;
	    });
	SlaveGUI w(QtTestEnvironment::resourcesDir(), tmp.path().toStdString(),
	           TopLevelDriver::parseArgs({"tavrin", "-n", "s"}));
	EXPECT_EQ(1, boxes);
	EXPECT_EQ(nullptr, w.timer);
	EXPECT_FALSE(QFile::exists(tmp.path() + "/log.txt"));
}

} // namespace
