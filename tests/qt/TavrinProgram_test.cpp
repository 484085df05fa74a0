/*
 * Starts the built GUI and console programs as child processes, and also opens slave windows
 * inside the test process, then checks exit codes, output, log files and saved pictures. Each
 * child gets a temporary home through its environment, so a run does not read or change the user's
 * own settings. The fixture tests at the end swap the real core for a fake one, which lets them
 * feed messages to a window directly. The interface factory, dialog runner and priority hook are
 * shared by the whole process: they are set before a window is built and cleared after it is gone.
 */
#include "FakeTavrinInterface.h"
#include "QtTestEnvironment.h"
#include "qt/QtUtils.h"
#include "qt/SlaveGUI.h"
#include "qt/renderer/GuiHooks.h"
#include "render/TavrinVersion.h"
#include "render/TopLevelDriver.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <fstream>
#include <gtest/gtest.h>

namespace
{

// Starts from the caller's environment so that things like library paths survive, then redirects
// the home and the XDG folders below it. These names must match the folders that makePrivateHome
// creates.
QProcessEnvironment programEnvironment(const QString& home)
{
	QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
	env.insert("HOME", home);
	env.insert("XDG_DATA_HOME", home + "/data");
	env.insert("XDG_CONFIG_HOME", home + "/config");
	env.insert("XDG_RUNTIME_DIR", home + "/runtime");
	env.insert("TAVRIN_GUI_NONINTERACTIVE", "1");
	// A platform chosen by the caller is kept; an unset or empty variable falls back to offscreen,
	// so no display is needed.
	if(env.value("QT_QPA_PLATFORM").isEmpty())
		env.insert("QT_QPA_PLATFORM", "offscreen");
	return env;
}

// A 40x30 scene under a uniform background; renderer_settings gets the given elements too.
void writeSmallScene(const std::string& path, const std::string& renderer_settings)
{
	// The + operators bind tighter than <<, so the whole text is joined before it is written. The
	// temporary stream closes at the end of the statement, so a program started next reads a
	// complete file. The extra elements go in unescaped and must be well-formed XML.
	std::ofstream(path) << "<scene><renderer_settings><width>40</width><height>30</height>" + renderer_settings +
	                           "</renderer_settings><tonemapping><reinhard><pre_scale>1</pre_scale>"
	                           "<post_scale>1</post_scale></reinhard></tonemapping><camera><pos>0 -4 0</pos>"
	                           "<forwards>0 1 0</forwards><up>0 0 1</up><aperture_radius>0.0005</aperture_radius>"
	                           "<focus_distance>4</focus_distance><sensor_width>0.036</sensor_width>"
	                           "<lens_sensor_dist>0.04</lens_sensor_dist><white_balance>D65</white_balance>"
	                           "</camera><background><spectrum><uniform><value>1</value></uniform></spectrum>"
	                           "</background></scene>";
}

// A private home for one program run: its data, config and runtime folders.
void makePrivateHome(const QString& home)
{
	for(const char* d : {"/data", "/config", "/runtime"})
		QDir().mkpath(home + d);
	// The XDG rules ask for a runtime folder that only its owner can access, and Qt warns on
	// standard error about other permissions.
	QFile::setPermissions(home + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Reads the process's standard output until it holds text or the process ends; gives up after
// timeout_ms (a hang check, not a speed bound).
bool waitForOutput(QProcess& p, QByteArray& out, const QByteArray& text, int timeout_ms)
{
	QElapsedTimer t;
	t.start();
	// The search runs over everything gathered in out, so text split between two reads is still
	// found, and text already there returns at once.
	while(!out.contains(text) && t.elapsed() < timeout_ms && p.state() != QProcess::NotRunning)
	{
		// Wakes on new data or after half a second, so the timeout can be overrun by about that
		// much.
		p.waitForReadyRead(500);
		out += p.readAllStandardOutput();
	}
	// Picks up what a process wrote just before it ended, when the loop stops on its state or is
	// not entered at all.
	out += p.readAllStandardOutput();
	return out.contains(text);
}

TEST(TavrinProgram, RefusedCommandLineExitsWithTheParserMessage)
{
	QTemporaryDir home;
	QDir().mkpath(home.path() + "/runtime");
	QProcess p;
	p.setProcessEnvironment(programEnvironment(home.path()));
	p.start(TAVRIN_GUI_EXE, {"-n", "x"});
	// Stops the test on a timeout, because the exit code means nothing until the process has
	// finished.
	ASSERT_TRUE(p.waitForFinished(60000));
	EXPECT_EQ(1, p.exitCode());
	EXPECT_TRUE(p.readAllStandardError().contains("-n value must be one of 's', 'm', 'wm'.\n"));
}

// The scene named on the command line, absolute or relative to the folder the program is started in,
// opens without a box, renders to its halt and the program ends.
TEST(TavrinProgram, SceneWithCloseOnHaltRendersAndExits)
{
	for(const bool relative : {false, true})
	{
		QTemporaryDir home;
		makePrivateHome(home.path());
		QDir().mkpath(home.path() + "/scenes");
		const std::string scene = home.path().toStdString() + "/scenes/halt.tvs";
		// Two samples per pixel bring the halt quickly, and the close flag turns that halt into a
		// program exit, which the wait below depends on.
		writeSmallScene(scene, "<halt_samples_per_pixel>2</halt_samples_per_pixel><close_gui_on_halt>true"
		                       "</close_gui_on_halt>");
		QProcess p;
		p.setProcessEnvironment(programEnvironment(home.path()));
		p.setWorkingDirectory(home.path());
		p.start(TAVRIN_GUI_EXE, {relative ? QString("scenes/halt.tvs") : QString::fromStdString(scene)});
		// A hang check: the render takes about a second.
		const bool finished = p.waitForFinished(120000);
		if(!finished)
			p.kill();
		// After a kill this waits for the process to go, so its error text is complete; after a
		// normal finish it returns immediately.
		p.waitForFinished(10000);
		const std::string err = p.readAllStandardError().toStdString();
		EXPECT_TRUE(finished) << "relative " << relative << "\n" << err;
		EXPECT_EQ(0, p.exitCode()) << err;
		// Every box of the non-interactive program reaches standard error; a good scene shows none.
		EXPECT_EQ(std::string::npos, err.find("Dialog: ")) << "relative " << relative << "\n" << err;
		// This lies under the XDG_DATA_HOME given to the program, so a PNG here comes from this
		// run alone.
		const QDir renders(home.path() + "/data/Tavrin Renderer/renders");
		EXPECT_FALSE(renders.entryList({"*.png"}, QDir::Files).isEmpty()) << "relative " << relative;
	}
}

// A console working master on loopback with two slaves: the program "Tavrin -n s", and a slave window
// in this process over the real core. The master logs both, and the window's log pane fills.
TEST(TavrinProgram, SlaveWindowJoinsAConsoleMaster)
{
	QTemporaryDir master_home, slave_home, window_appdata;
	makePrivateHome(master_home.path());
	makePrivateHome(slave_home.path());
	const std::string scene = master_home.path().toStdString() + "/master.tvs";
	writeSmallScene(scene, "<halt_time>600</halt_time>");
	const QString port = QString::number(QtTestEnvironment::freeLoopbackPort());
	// Both slaves connect over loopback and produce this same text, so joins are told apart by
	// counting: one for the program, two once the window is in.
	const QByteArray connected = "Network slave connected from 127.0.0.1";

	QProcess master;
	master.setProcessEnvironment(programEnvironment(master_home.path()));
	// waitForOutput reads standard output only; merging makes messages sent to standard error
	// visible to it as well.
	master.setProcessChannelMode(QProcess::MergedChannels);
	master.start(TAVRIN_CONSOLE_EXE, {QString::fromStdString(scene), "-n", "wm", "-p", port});
	ASSERT_TRUE(master.waitForStarted(60000));

	QProcess slave;
	slave.setProcessEnvironment(programEnvironment(slave_home.path()));
	slave.setProcessChannelMode(QProcess::MergedChannels);
	slave.start(TAVRIN_GUI_EXE, {"-n", "s", "-h", "127.0.0.1:" + port});
	ASSERT_TRUE(slave.waitForStarted(60000));

	QByteArray master_out;
	const bool program_joined = waitForOutput(master, master_out, connected, 240000);
	// Sampled now, because after the shutdown below the state would no longer tell whether the
	// slave had stayed up.
	const bool program_running = slave.state() == QProcess::Running;

	// The window in this process; every box is refused rather than waited for.
	QStringList boxes;
	QtUtils::setDialogRunner(
	    [&boxes](QDialog& d)
	    {
		    // A QTextBrowser is also a QTextEdit, so this finds the message of an error dialog;
		    // dialogs without one are recorded by title.
		    QTextEdit* text = d.findChild<QTextEdit*>();
		    boxes << (text ? text->toPlainText() : d.windowTitle());
		    return (int)QDialog::Rejected;
	    });
	QtUtils::setPriorityHook([](PlatformUtils::ProcessPriority) {});
	bool window_joined = false;
	QString pane;
	{
		SlaveGUI window(QtTestEnvironment::resourcesDir(), window_appdata.path().toStdString(),
		                TopLevelDriver::parseArgs({"tavrin", "-n", "s", "-h", "127.0.0.1:" + port.toStdString()}));
		window.show();
		QElapsedTimer t;
		t.start();
		// One loop must serve both sides: processEvents lets the window's timer fill the pane,
		// while reading the master gathers its log. It ends early if the master dies.
		while(t.elapsed() < 240000 && master.state() == QProcess::Running &&
		      (master_out.count(connected) < 2 || window.renderProgressPlainTextEdit->toPlainText().isEmpty()))
		{
			QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
			master.waitForReadyRead(100);
			master_out += master.readAllStandardOutput();
		}
		window_joined = master_out.count(connected) >= 2;
		pane = window.renderProgressPlainTextEdit->toPlainText();
		QtTestEnvironment::saveGrab(window, "SlaveWindow");
	}
	// The runner refers to the local boxes list, so it must be cleared before the test returns,
	// but only after the window's scope has closed.
	QtUtils::setDialogRunner({});
	QtUtils::setPriorityHook({});

	// The slave stops first, so the master's shutdown cannot disturb its output. The checks come
	// after this loop so that a failed one leaves no process running.
	for(QProcess* p : {&slave, &master})
	{
		p->terminate();
		if(!p->waitForFinished(60000))
		{
			p->kill();
			p->waitForFinished(60000);
		}
	}
	const std::string slave_out = slave.readAll().toStdString();
	EXPECT_TRUE(program_joined) << "master:\n" << master_out.toStdString() << "\nslave:\n" << slave_out;
	EXPECT_TRUE(program_running) << slave_out;
	EXPECT_TRUE(window_joined) << master_out.toStdString();
	EXPECT_TRUE(pane.contains(QString::fromStdString(tavrinVersionDescription()))) << pane.toStdString();
	EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();
}

// Gives each test a fake core, counts dialogs instead of showing them, and ignores priority
// changes.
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
		// The dialog runner captures this fixture, so the hooks must go before the fixture does.
		GuiHooks::setInterfaceFactory({});
		QtUtils::setDialogRunner({});
		QtUtils::setPriorityHook({});
		// The windows are locals of the test bodies and are gone by now; a nonzero count means one
		// did not release its interface.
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
		// No event loop runs here, so the 5003 queued messages wait until onTimerEvent is called
		// by hand. Afterwards the pane holds only the last message, while the log file still has
		// the earlier ones.
		for(int k = 0; k < 5001; ++k)
			f.push(new TavrinLogMessage("x\n"));
		f.push(new TavrinErrorMessage("lost master"));
		f.push(new TavrinLogMessage("after\n"));
		w.onTimerEvent();
		EXPECT_EQ(1, boxes);
		EXPECT_EQ("after\n", w.renderProgressPlainTextEdit->toPlainText());
	}
	// Read after the window's scope has closed, so log text it still buffered has been written
	// out.
	std::ifstream log(appdata + "/log.txt");
	const std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
	EXPECT_EQ(0u, all.find("=============================Tavrin Started=======================================\n"));
	EXPECT_NE(std::string::npos, all.find("x\nError: lost master\nafter\n"));
}

// A core that refuses to start must give one box and leave neither a timer nor a log file. This
// factory replaces the one from SetUp.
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
