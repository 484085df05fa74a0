// No action of the main window loses the user's work or shows a state that is not the core's: opening
// another scene, a failed save, a stop, closing the scene and the tone mapping of a newly opened scene.
#include "MainWindowTestFixture.h"
#include "qt/ScaleSpinBox.h"
#include "qt/UpdatingImageFrame.h"
#include "qt/interface/TavrinMessages.h"

#include <QFile>
#include <QGraphicsPixmapItem>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTextDocumentFragment>
#include <fstream>
#include <functional>
#include <iterator>

namespace
{

std::string fileBytes(const std::string& path)
{
	std::ifstream f(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A 40 x 30 scene under a uniform background; renderer_settings gets the given elements too.
std::string smallScene(const std::string& renderer_settings)
{
	return "<scene><renderer_settings><width>40</width><height>30</height>" + renderer_settings +
	       "</renderer_settings><tonemapping><reinhard><pre_scale>1</pre_scale><post_scale>1</post_scale>"
	       "</reinhard></tonemapping><camera><pos>0 -4 0</pos><forwards>0 1 0</forwards><up>0 0 1</up>"
	       "<aperture_radius>0.0005</aperture_radius><focus_distance>4</focus_distance><sensor_width>0.036"
	       "</sensor_width><lens_sensor_dist>0.04</lens_sensor_dist><white_balance>D65</white_balance></camera>"
	       "<background><spectrum><uniform><value>1</value></uniform></spectrum></background></scene>";
}

class KeepsWorkTest : public MainWindowTest
{
protected:
	// Pumps the window until done; false when it never came (a hang check, not a speed bound).
	bool pumpUntil(const std::function<bool()>& done, int max_ms = 240000)
	{
		for(int waited = 0; waited < max_ms && !done(); waited += 20)
		{
			QTest::qWait(20);
			tick();
		}
		return done();
	}
	// The state of a window that still holds the scene and the render it had.
	void expectKept(MainWindow& w, const std::string& scene, TavrinInterface* interface, MainWindow::RenderState state)
	{
		EXPECT_EQ(scene, w.getScenePath());
		EXPECT_EQ(interface, w.getInterface());
		EXPECT_EQ(state, w.getRenderState());
		EXPECT_EQ("s.tvs - Tavrin Renderer", w.windowTitle());
		EXPECT_NE("No scene loaded.", w.statusText->text());
		EXPECT_TRUE(w.actionSaveImage->isEnabled());
		EXPECT_EQ(state == MainWindow::Rendering, w.actionStop->isEnabled());
	}
	uint64_t samples(MainWindow& w) { return w.getInterface() ? w.getInterface()->getNumSamples() : 0; }
};

// Open: the question comes first and its Cancel ends the action; the open scene is closed only once
// another has been chosen and has opened.
TEST_F(KeepsWorkTest, OpenClosesTheSceneOnlyOnceAnotherHasOpened)
{
	const std::string other = writeScene("other.tvs", minimal_scene);
	const struct
	{
		const char* name;
		bool rendering;
		int answer; // to the close-scene question
		std::deque<QString> files;
		bool replaced;
		size_t file_dialogs, boxes;
	} cases[] = {
	    {"stopped, dialog cancelled", false, QMessageBox::Close, {}, false, 1, 0},
	    {"question cancelled", true, QMessageBox::Cancel, {QString::fromStdString(other)}, false, 0, 1},
	    {"agreed, dialog cancelled", true, QMessageBox::Close, {}, false, 1, 1},
	    {"agreed, missing file",
	     true,
	     QMessageBox::Close,
	     {QString::fromStdString(tmp.path().toStdString() + "/no.tvs")},
	     false,
	     1,
	     2},
	    {"agreed, another scene", true, QMessageBox::Close, {QString::fromStdString(other)}, true, 1, 1},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		MainWindow& w = makeRendering();
		const std::string scene = w.getScenePath();
		if(!c.rendering)
			w.stopRendering();
		TavrinInterface* before = w.getInterface();
		file_dialogs.clear();
		file_answers = c.files;
		dialog_answer = c.answer;
		w.actionOpen->trigger();
		EXPECT_EQ(c.file_dialogs, file_dialogs.size());
		EXPECT_EQ((int)c.boxes, dialogs.size()) << dialogs.join("\n").toStdString();
		if(c.replaced)
		{
			EXPECT_EQ(0, FakeTavrinInterface::alive) << "the old render has ended";
			EXPECT_EQ(nullptr, w.getInterface());
			EXPECT_EQ(other, w.getScenePath());
			EXPECT_EQ("other.tvs - Tavrin Renderer", w.windowTitle());
			EXPECT_EQ(MainWindow::Idle, w.getRenderState());
			EXPECT_TRUE(w.actionRender->isEnabled());
			EXPECT_FALSE(w.actionPause->isEnabled());
			EXPECT_FALSE(w.actionStop->isEnabled());
		}
		else
		{
			expectKept(w, scene, before, c.rendering ? MainWindow::Rendering : MainWindow::Idle);
			if(w.getInterface() == before)
			{
				EXPECT_EQ(std::count(fake().calls.begin(), fake().calls.end(), "terminateRendering"),
				          c.rendering ? 0 : 1);
			}
		}
		window.reset();
		dialogs.clear();
	}
}

// A file that does not open as a scene gives one message and no Recent entry; one that cannot be read
// keeps the open scene, one whose settings are wrong leaves "No scene loaded.".
TEST_F(KeepsWorkTest, ASceneThatFailsToOpenIsNotShownAsLoaded)
{
	const std::string dir = tmp.path().toStdString();
	const struct
	{
		const char* name;
		std::string path;
		bool keeps_previous;
		std::string message;
	} cases[] = {
	    {"missing", dir + "/missing.tvs", true, "Failed to open file '" + dir + "/missing.tvs'."},
	    {"not XML", writeScene("broken.tvs", "<scene><camera>"), true, "failed to load XML doc from path"},
	    {"no scene root", writeScene("data.tvs", "<scenedata/>"), true, "Could not find root 'scene' element"},
	    {"bad settings", writeScene("bad.tvs", "<scene><camera><white_balance>D99</white_balance></camera></scene>"),
	     false, "'D99' is not a valid value for white_balance."},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		MainWindow& w = makeRendering();
		const std::string scene = w.getScenePath();
		TavrinInterface* before = w.getInterface();
		dialogs.clear();
		EXPECT_FALSE(w.openScene(c.path));
		ASSERT_EQ(1, dialogs.size());
		EXPECT_TRUE(dialogs[0].contains(QString::fromStdString(c.message))) << dialogs[0].toStdString();
		if(c.keeps_previous)
			expectKept(w, scene, before, MainWindow::Rendering);
		else
		{
			EXPECT_EQ("", w.getScenePath());
			EXPECT_EQ("Tavrin Renderer", w.windowTitle());
			EXPECT_EQ("No scene loaded.", w.statusText->text());
			EXPECT_FALSE(w.actionRender->isEnabled());
		}
		const QStringList recent = w.getSettings()->value("mainwindow/recentFiles").toStringList();
		EXPECT_FALSE(recent.contains(QString::fromStdString(c.path)));
		EXPECT_TRUE(recent.contains(QString::fromStdString(scene)));
		window.reset();
	}
}

// A save the core could not make is said in its own message, names the file and leaves the render
// running; every other core error still stops it.
TEST_F(KeepsWorkTest, AFailedSaveIsReportedAndTheRenderGoesOn)
{
	MainWindow& w = makeRendering();
	FakeTavrinInterface& f = fake();
	EXPECT_EQ("", w.saveImageToPath("/y/ok.tvi"));
	EXPECT_EQ("", w.saveImageToPath("/x/a.exr"));
	EXPECT_EQ("", w.saveImageToPath("/y/b.tvi"));
	f.push(new TavrinEventMessage(TavrinEventMessageInterface::TVI_SAVED));
	f.push(new TavrinErrorMessage("Failed to save EXR: Failed to open file '/x/a.exr' for writing."));
	f.push(new TavrinErrorMessage("Failed to save TVI: No such file or directory"));
	tick();
	ASSERT_EQ(2, dialogs.size());
	EXPECT_EQ("Error|Error: Could not save '/x/a.exr': Failed to open file '/x/a.exr' for writing.", dialogs[0]);
	EXPECT_EQ("Error|Error: Could not save '/y/b.tvi': No such file or directory", dialogs[1]);
	EXPECT_EQ(MainWindow::Rendering, w.getRenderState());
	EXPECT_EQ(0, std::count(f.calls.begin(), f.calls.end(), "terminateRendering"));

	f.push(new TavrinErrorMessage("SceneLoaderExcep: bad material (In element 'material', around line 3, column 2)"));
	tick();
	EXPECT_EQ(MainWindow::Idle, w.getRenderState());
	ASSERT_EQ(3, dialogs.size());
	EXPECT_TRUE(dialogs[2].contains(QString::fromStdString(
	    "bad material (In element 'material', around line 3, column 2) (In file '" + w.getScenePath() + "')")))
	    << dialogs[2].toStdString();
	EXPECT_FALSE(dialogs[2].contains("Excep"));
}

// A scene's error names the file and what is wrong, without the class that found it or empty
// metadata lines.
TEST_F(KeepsWorkTest, SceneErrorMessagesNameTheFileWithoutClassOrEmptyLines)
{
	MainWindow& w = make();
	const QString html = w.sceneErrorHtml("SceneLoaderExcep: could not find element 'scale'. (In element 'linear', "
	                                      "around line 4, column 3) (In file '/s/inc.tvs')");
	const QString text = QTextDocumentFragment::fromHtml(html).toPlainText();
	EXPECT_TRUE(text.contains("could not find element 'scale'. (In element 'linear', around line 4, column 3) (In "
	                          "file '/s/inc.tvs')"))
	    << text.toStdString();
	EXPECT_FALSE(text.contains("Excep")) << text.toStdString();
	for(const char* label : {"Exporter", "Author", "Description", "Date created"})
		EXPECT_FALSE(text.contains(label)) << label;

	// The window's own reader of an included file's settings names that file.
	const std::string inc = writeScene("inc.tvs", "<scenedata><renderer_settings><super_sample_factor>x"
	                                              "</super_sample_factor></renderer_settings></scenedata>");
	dialogs.clear();
	EXPECT_FALSE(w.openScene(writeScene("s.tvs", "<scene><include><pathname>inc.tvs</pathname></include></scene>")));
	ASSERT_EQ(1, dialogs.size());
	EXPECT_TRUE(dialogs[0].contains(QString::fromStdString("(In file '" + inc + "')"))) << dialogs[0].toStdString();
}

// The panel shows the scene's own tone mapping from the moment it opens; edits made before the first
// render go to the core and stay when the core reports the scene's values.
TEST_F(KeepsWorkTest, ToneMappingOfTheSceneShowsAtOpenAndEditsBeforeTheRenderAreKept)
{
	MainWindow& w = make();
	w.openScene(writeScene("r.tvs", "<scene><tonemapping><reinhard><pre_scale>2</pre_scale><post_scale>3"
	                                "</post_scale></reinhard></tonemapping><camera><white_balance>D65"
	                                "</white_balance></camera></scene>"));
	EXPECT_EQ(1, w.tonemappingSelector->currentIndex());
	EXPECT_DOUBLE_EQ(2.0, w.preScale->value());
	EXPECT_DOUBLE_EQ(3.0, w.postScale->value());
	EXPECT_DOUBLE_EQ(10.0, w.reinhardBurn->value()) << "the scene's default burn";
	w.preScale->setValue(7.0);
	w.startRendering("");
	bool sent = false;
	for(const std::string& x : fake().xml_updates)
		sent |= x.find("<pre_scale>7.000000</pre_scale>") != std::string::npos;
	EXPECT_TRUE(sent);
	fake().push(new TavrinGUISettingsMessage(
	    "<gui_settings><tonemapping><reinhard><pre_scale>2</pre_scale><post_scale>3</post_scale><burn>10</burn>"
	    "</reinhard></tonemapping><renderer_settings><width>320</width><height>240</height><aperture_diffraction>"
	    "false</aperture_diffraction></renderer_settings><layer_controls/></gui_settings>"));
	tick();
	EXPECT_DOUBLE_EQ(7.0, w.preScale->value());
	w.ReinhardToneMappingResetButton->click();
	EXPECT_DOUBLE_EQ(2.0, w.preScale->value()) << "reset gives the scene's value";

	// The next scene shows its own values, not the previous scene's.
	w.openScene(writeScene("l.tvs", "<scene><tonemapping><linear><scale>1.5e+16</scale></linear></tonemapping>"
	                                "<camera><white_balance>D65</white_balance></camera></scene>"));
	EXPECT_EQ(0, w.tonemappingSelector->currentIndex());
	EXPECT_FLOAT_EQ(1.5e16f, (float)w.linearScale->value());
}

// The real core behind the window: while it renders, a failed save and an Open that is cancelled
// (at the question or at the file dialog) leave the scene loaded and the render running; after a
// stop the same Open keeps the scene and the core still saves.
TEST_F(KeepsWorkTest, RealCoreThreadRendersOnThroughAFailedSaveAndCancelledOpens)
{
	GuiHooks::setInterfaceFactory({});
	MainWindow& w = make();
	const std::string dir = tmp.path().toStdString();
	const std::string scene = writeScene("s.tvs", smallScene("<halt_time>600</halt_time>"));
	ASSERT_TRUE(w.openScene(scene));
	w.startRendering("");
	TavrinInterface* core = w.getInterface();
	ASSERT_TRUE(pumpUntil([&] { return samples(w) > 0; }));

	file_answers = {QString::fromStdString(dir + "/missing/x.exr")};
	w.actionSaveImage->trigger();
	ASSERT_TRUE(pumpUntil([&] { return !dialogs.isEmpty(); }));
	ASSERT_EQ(1, dialogs.size());
	EXPECT_TRUE(
	    dialogs[0].startsWith(QString::fromStdString("Error|Error: Could not save '" + dir + "/missing/x.exr': ")))
	    << dialogs[0].toStdString();
	EXPECT_EQ(MainWindow::Rendering, w.getRenderState());
	const uint64_t after_save = samples(w);
	EXPECT_TRUE(pumpUntil([&] { return samples(w) > after_save; })) << "the render goes on";

	for(const int answer : {(int)QMessageBox::Cancel, (int)QMessageBox::Close})
	{
		dialog_answer = answer;
		file_dialogs.clear();
		w.actionOpen->trigger();
		EXPECT_EQ(answer == QMessageBox::Close ? 1u : 0u, file_dialogs.size());
		expectKept(w, scene, core, MainWindow::Rendering);
		const uint64_t now_samples = samples(w);
		EXPECT_TRUE(pumpUntil([&] { return samples(w) > now_samples; })) << "the render goes on";
	}

	w.actionStop->trigger();
	ASSERT_TRUE(pumpUntil([&] { return w.getUpdatingImageFrame()->isHidden(); }));
	w.actionOpen->trigger();
	expectKept(w, scene, core, MainWindow::Idle);
	EXPECT_EQ("", w.saveImageToPath(dir + "/after.exr"));
	EXPECT_TRUE(pumpUntil([&] { return QFile::exists(QString::fromStdString(dir + "/after.exr")); }));
}

// Closing the scene after a halt or a stop releases the core without writing: the pictures of the end
// keep the end's film and tone mapping, whatever was edited afterwards.
TEST_F(KeepsWorkTest, RealCoreThreadReleaseAfterAHaltOrStopLeavesTheSavedPicturesAlone)
{
	GuiHooks::setInterfaceFactory({});
	for(const bool halt : {true, false})
	{
		SCOPED_TRACE(halt ? "halted" : "stopped");
		const std::string dir = tmp.path().toStdString() + (halt ? "/halted" : "/stopped");
		QDir().mkpath(QString::fromStdString(dir));
		MainWindow& w = make({"tavrin", "-o", dir + "/out.png", "-tvio", dir + "/out.tvi"});
		w.getSettings()->setValue("save_tvi", true);
		ASSERT_TRUE(
		    w.openScene(writeScene("s.tvs", smallScene(halt ? "<halt_samples_per_pixel>2</halt_samples_per_pixel>"
		                                                    : "<halt_time>600</halt_time>"))));
		w.startRendering("");
		if(!halt)
		{
			ASSERT_TRUE(pumpUntil([&] { return samples(w) > 0; }));
			w.actionStop->trigger();
		}
		// The final film is shown once the end's pictures are written.
		ASSERT_TRUE(pumpUntil([&] { return w.getRenderState() == MainWindow::Idle; }));
		ASSERT_TRUE(pumpUntil([&] { return w.getUpdatingImageFrame()->isHidden(); }));
		const std::string png = fileBytes(dir + "/out.png"), tvi = fileBytes(dir + "/out.tvi");
		ASSERT_FALSE(png.empty());
		ASSERT_FALSE(tvi.empty());
		const uint64_t final_samples = samples(w);

		// An edit that leaves the picture black reaches the core, then the scene is closed.
		auto centre = [&] { return qGray(w.getPictureItem()->pixmap().toImage().pixel(20, 15)); };
		w.tonemappingSelector->setCurrentIndex(0);
		w.linearScale->setValue(ScaleSpinBox::MIN_SCALE);
		ASSERT_TRUE(pumpUntil([&] { return centre() == 0 && w.getUpdatingImageFrame()->isHidden(); }));
		EXPECT_EQ(final_samples, samples(w));
		w.closeScene(); // joins the core thread
		EXPECT_TRUE(fileBytes(dir + "/out.png") == png);
		EXPECT_TRUE(fileBytes(dir + "/out.tvi") == tvi);
		EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join("\n").toStdString();
		window.reset();
	}
}

// Stop on a working master with a slave: the network session ends as on the console master (the
// slave's final frame in, the listener closed) and the film no longer changes, while the slave goes on
// trying to reach a master.
TEST_F(KeepsWorkTest, StopOnANetworkMasterEndsTheSessionAndTheFilm)
{
	GuiHooks::setInterfaceFactory({});
	const int port = QtTestEnvironment::freeLoopbackPort();
	MainWindow& w = make({"tavrin", "-n", "wm", "-p", std::to_string(port)});
	ASSERT_TRUE(w.openScene(writeScene("s.tvs", smallScene("<halt_time>600</halt_time><frame_upload_period>1"
	                                                       "</frame_upload_period><wait_for_slave_frames_on_stop>"
	                                                       "true</wait_for_slave_frames_on_stop>"))));
	w.startRendering("");
	auto log = [&] { return w.renderProgressPlainTextEdit->toPlainText(); };
	ASSERT_TRUE(pumpUntil([&] { return log().contains("Starting Render Master Server"); }));

	QTemporaryDir slave_home;
	for(const char* d : {"/data", "/config"})
		QDir().mkpath(slave_home.path() + d);
	QProcess slave;
	QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
	env.insert("HOME", slave_home.path());
	env.insert("XDG_DATA_HOME", slave_home.path() + "/data");
	env.insert("XDG_CONFIG_HOME", slave_home.path() + "/config");
	slave.setProcessEnvironment(env);
	slave.setProcessChannelMode(QProcess::MergedChannels);
	slave.start(TAVRIN_CONSOLE_EXE, {"-n", "s", "-h", QString("127.0.0.1:%1").arg(port)});
	ASSERT_TRUE(slave.waitForStarted(60000));
	// The slave ends with the test, however the test ends.
	struct Ender
	{
		QProcess& p;
		~Ender()
		{
			p.terminate();
			if(!p.waitForFinished(60000))
			{
				p.kill();
				p.waitForFinished(60000);
			}
		}
	} ender{slave};
	QByteArray slave_out;
	auto slaveSaid = [&](const QByteArray& text, int from = 0)
	{
		slave_out += slave.readAll();
		return slave_out.indexOf(text, from) >= 0 || slave.state() == QProcess::NotRunning;
	};

	// Two frames merged: the slave uploads while the master renders.
	EXPECT_TRUE(pumpUntil([&] { return log().count("Receiving frame from") >= 2; }));
	w.actionStop->trigger();
	ASSERT_TRUE(pumpUntil([&] { return log().contains("Render Master Server terminated."); }));
	ASSERT_TRUE(pumpUntil([&] { return w.getUpdatingImageFrame()->isHidden(); }));
	const uint64_t final_samples = samples(w);
	const double final_time = w.getInterface()->getRenderTimeElapsed();
	const int frames_at_stop = (int)log().count("Receiving frame from");
	EXPECT_FALSE(QtTestEnvironment::canConnectLoopback(port)) << "no slave is taken after the stop";
	EXPECT_TRUE(w.statusText->text().startsWith("Stopped. | "));
	QtTestEnvironment::saveGrab(w, "NetworkMasterAfterStop");

	// The slave, cut off, tries to reach a master again (a session left open merges more frames instead).
	const int mark = slave_out.size();
	EXPECT_TRUE(pumpUntil(
	    [&] {
		    return slaveSaid("Attempting to connect to master", mark) ||
		           log().count("Receiving frame from") > frames_at_stop;
	    }))
	    << slave_out.toStdString();
	EXPECT_EQ(final_samples, samples(w));
	EXPECT_EQ(final_time, w.getInterface()->getRenderTimeElapsed());
	EXPECT_EQ(frames_at_stop, (int)log().count("Receiving frame from"));
	EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join("\n").toStdString();
}

// The Scale box of the window shows long values whole and keeps its value when a typed one is out of
// its range.
TEST_F(KeepsWorkTest, ScaleBoxShowsLongValuesAndKeepsItsValueForOneOutOfRange)
{
	MainWindow& w = make();
	w.openScene(writeScene("s.tvs", minimal_scene));
	w.show();
	w.linearScale->setValue(1.50263e16);
	QTest::qWait(50); // the layout of the shown panel
	QLineEdit* edit = w.linearScale->findChild<QLineEdit*>();
	ASSERT_NE(nullptr, edit);
	EXPECT_GE(edit->width(), edit->fontMetrics().horizontalAdvance(edit->text())) << edit->text().toStdString();
	w.linearScale->setValue(2.0);
	edit->setText("1e40");
	QTest::keyClick(w.linearScale, Qt::Key_Return);
	EXPECT_DOUBLE_EQ(2.0, w.linearScale->value());
}
} // namespace
