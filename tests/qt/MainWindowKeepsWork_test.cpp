// No action of the main window loses the user's work or shows a state that is not the core's: opening
// another scene, a failed save, a stop, closing the scene and the tone mapping of a newly opened scene.
#include "MainWindowTestFixture.h"
#include "QtEvents.h"
#include "graphics/Image.h"
#include "graphics/TavrinImage.h"
#include "qt/Histogram.h"
#include "qt/HistogramWidget.h"
#include "qt/ScaleSpinBox.h"
#include "qt/UpdatingImageFrame.h"
#include "qt/interface/TavrinMessages.h"

#include <QFile>
#include <QGraphicsPixmapItem>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>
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

// A render image of one layer holding a w x h picture at the super-sampling factor (its film has a
// margin of 4 film pixels a factor on each side).
void writeTvi(const std::string& path, unsigned int w, unsigned int h, int ssf)
{
	std::vector<Image> layers(1, Image(ssf * (w + 8), ssf * (h + 8)));
	layers[0].zero();
	TavrinImage::write(layers, {"main"}, 1000.0, ssf, path, 5.0, 1);
}

bool hasOption(const std::vector<std::string>& args, const std::string& option)
{
	return std::find(args.begin(), args.end(), option) != args.end();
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
	    {"stopped, a scene with a bad setting",
	     false,
	     QMessageBox::Close,
	     {QString::fromStdString(writeScene("bad.tvs", "<scene><camera><white_balance>D99</white_balance></camera>"
	                                                   "</scene>"))},
	     false,
	     1,
	     1},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		MainWindow& w = makeRendering();
		const std::string scene = w.getScenePath();
		// A picture of the render, which a kept render keeps showing.
		fake().setPicture(1, 1, {9, 9, 9});
		fake().push(new TavrinMessage(TavrinMessageInterface::TONE_MAPPING_DONE));
		tick();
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
			EXPECT_FALSE(w.getPictureItem()->pixmap().isNull());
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

// A file that does not open as a scene gives one message and no Recent entry, and changes nothing: the
// open scene, its render, its panels and its light layers stay as they were, also when the file is read
// well up to a setting that is wrong.
TEST_F(KeepsWorkTest, ASceneThatFailsToOpenIsNotShownAsLoaded)
{
	const std::string dir = tmp.path().toStdString();
	const struct
	{
		const char* name;
		const std::string path;
		std::string message;
	} cases[] = {
	    {"missing", dir + "/missing.tvs", "Failed to open file '" + dir + "/missing.tvs'."},
	    {"not XML", writeScene("broken.tvs", "<scene><camera>"), "failed to load XML doc from path"},
	    {"no scene root", writeScene("data.tvs", "<scenedata/>"), "Could not find root 'scene' element"},
	    {"bad settings",
	     writeScene("bad.tvs", "<scene><renderer_settings><width>64</width><super_sample_factor>3"
	                           "</super_sample_factor><halt_time>9</halt_time></renderer_settings><tonemapping>"
	                           "<linear><scale>7</scale></linear></tonemapping><camera><white_balance>D99"
	                           "</white_balance></camera></scene>"),
	     "'D99' is not a valid value for white_balance."},
	    {"bad tone mapping after good settings",
	     writeScene("badtm.tvs", "<scene><renderer_settings><width>64</width><super_sample_factor>3"
	                             "</super_sample_factor></renderer_settings><camera><white_balance>D50"
	                             "</white_balance></camera><tonemapping><linear><scale>x</scale></linear>"
	                             "</tonemapping></scene>"),
	     "(In file '" + dir + "/badtm.tvs')"},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		MainWindow& w = makeRendering();
		fake().push(new TavrinGUISettingsMessage(
		    "<gui_settings><tonemapping><linear><scale>3</scale></linear></tonemapping><renderer_settings><width>"
		    "320</width><height>240</height><aperture_diffraction>false</aperture_diffraction></renderer_settings>"
		    "<layer_controls><layer_control><name>sun</name></layer_control></layer_controls></gui_settings>"));
		tick();
		ASSERT_EQ(1u, w.getLayerControls().size());
		const std::string scene = w.getScenePath();
		TavrinInterface* before = w.getInterface();
		dialogs.clear();
		EXPECT_FALSE(w.openScene(c.path));
		ASSERT_EQ(1, dialogs.size());
		EXPECT_TRUE(dialogs[0].contains(QString::fromStdString(c.message))) << dialogs[0].toStdString();
		expectKept(w, scene, before, MainWindow::Rendering);
		EXPECT_EQ(320, w.rendererSettingsWidth->value());
		EXPECT_EQ(2, w.SSFSpinBox->value());
		EXPECT_EQ(-1, w.numHaltTime->value());
		EXPECT_DOUBLE_EQ(3.0, w.linearScale->value());
		EXPECT_EQ("D65", w.WhiteBalanceComboBox->currentText());
		EXPECT_EQ(1u, w.getLayerControls().size());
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
		const std::string scene =
		    writeScene("s.tvs", smallScene(halt ? "<halt_samples_per_pixel>2</halt_samples_per_pixel>"
		                                        : "<halt_time>600</halt_time>"));
		MainWindow& w = make({"tavrin", "-o", dir + "/out.png", "-tvio", dir + "/out.tvi", scene});
		w.getSettings()->setValue("save_tvi", true);
		ASSERT_TRUE(w.openScene(scene));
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

// The Scale box of the window shows long values whole. A value typed key by key is taken when the typing
// ends (Return or leaving the box), never a prefix of it on the way; one out of range keeps the last value
// and says so at the box.
TEST_F(KeepsWorkTest, ScaleBoxShowsLongValuesAndTakesATypedValueWhenTheTypingEnds)
{
	MainWindow& w = make();
	w.openScene(writeScene("s.tvs", minimal_scene));
	w.show();
	w.linearScale->setValue(1.50263e16);
	QTest::qWait(50); // the layout of the shown panel
	QLineEdit* edit = w.linearScale->findChild<QLineEdit*>();
	ASSERT_NE(nullptr, edit);
	EXPECT_GE(edit->width(), edit->fontMetrics().horizontalAdvance(edit->text())) << edit->text().toStdString();
	const QColor normal_text = edit->palette().color(QPalette::Text);

	// A value with more digits than its text ("1.23457") is kept exactly when a typed text is not taken.
	const double last = 1.2345678;
	const struct
	{
		const char* typed;
		bool by_return; // else by leaving the box
		double value;
		bool hint;
	} cases[] = {
	    {"1e40", true, last, true}, {"1e40", false, last, true},      {"0", true, last, true},
	    {"1e4", true, 1e4, false},  {"2.5e-3", false, 0.0025, false}, {"123456", true, 123456.0, false},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(std::string(c.typed) + (c.by_return ? " Return" : " focus out"));
		w.linearScale->setValue(last);
		QSignalSpy changes(w.linearScale, &QDoubleSpinBox::valueChanged);
		w.activateWindow();
		w.linearScale->setFocus();
		edit->selectAll();
		QTest::keyClicks(w.linearScale, c.typed);
		EXPECT_EQ(QString(c.typed), edit->text());
		EXPECT_EQ(last, w.linearScale->value()) << "a value while typing";
		EXPECT_EQ(0, changes.count());
		if(c.by_return)
			QTest::keyClick(w.linearScale, Qt::Key_Return);
		else
		{
			QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
			QApplication::sendEvent(w.linearScale, &out);
		}
		EXPECT_EQ(c.value, w.linearScale->value());
		EXPECT_EQ(c.value == last ? 0 : 1, changes.count());
		if(c.hint)
		{
			EXPECT_TRUE(w.linearScale->toolTip().contains(QString(c.typed) + " is outside"))
			    << w.linearScale->toolTip().toStdString();
			EXPECT_TRUE(w.linearScale->toolTip().contains("the scale stays 1.23457"))
			    << w.linearScale->toolTip().toStdString();
			EXPECT_NE(normal_text, edit->palette().color(QPalette::Text)) << "the box is marked";
		}
		else
		{
			EXPECT_FALSE(w.linearScale->toolTip().contains("outside")) << w.linearScale->toolTip().toStdString();
			EXPECT_EQ(normal_text, edit->palette().color(QPalette::Text));
		}
	}
}

// The outputs named on the command line belong to the scene named there: its renders (a second one too)
// write them, a render of any scene opened later (the command-line scene opened again included, or a
// resume from another scene's image) writes its own default pictures and resumes from nothing it did not
// choose.
TEST_F(KeepsWorkTest, CommandLineOutputsBelongToTheCommandLineScene)
{
	const std::string dir = tmp.path().toStdString();
	const std::string first = writeScene("first.tvs", minimal_scene);
	const std::string other = writeScene("other.tvs", minimal_scene);
	const std::string image = dir + "/other.tvi";
	writeTvi(image, 320, 240, 2);
	const std::vector<std::string> outputs = {"-o", "-tvio", "-uexro", "-texro", "-r"};
	MainWindow& w = make({"tavrin", "-o", dir + "/rel2.png", "-tvio", dir + "/rel2.tvi", "-uexro", dir + "/u.exr",
	                      "-texro", dir + "/t.exr", "-r", dir + "/first.tvi", "-halt", "30", first});
	const struct
	{
		const char* name;
		std::function<void()> act;
		bool outputs;
	} steps[] = {
	    {"the command-line scene",
	     [&]
	     {
		     ASSERT_TRUE(w.openScene(first));
		     w.startRendering("");
	     },
	     true},
	    {"rendered again",
	     [&]
	     {
		     w.stopRendering();
		     w.actionRender->trigger();
	     },
	     true},
	    {"another scene",
	     [&]
	     {
		     ASSERT_TRUE(w.openScene(other));
		     w.startRendering("");
	     },
	     false},
	    {"the command-line scene opened again",
	     [&]
	     {
		     ASSERT_TRUE(w.openScene(first));
		     w.startRendering("");
	     },
	     false},
	    {"a resume from another scene's image",
	     [&]
	     {
		     w.stopRendering();
		     file_answers = {QString::fromStdString(other), QString::fromStdString(image)};
		     w.actionResume_Render_from_TVI->trigger();
	     },
	     false},
	};
	for(const auto& step : steps)
	{
		SCOPED_TRACE(step.name);
		step.act();
		ASSERT_NE(nullptr, w.getInterface());
		const std::vector<std::string>& args = fake().args;
		for(const std::string& option : outputs)
		{
			if(option == "-r" && !step.outputs && std::string(step.name).find("resume") != std::string::npos)
				continue;
			EXPECT_EQ(step.outputs, hasOption(args, option)) << option;
		}
		EXPECT_TRUE(hasOption(args, "-halt")) << "a halt is no output";
	}
	const std::vector<std::string>& args = fake().args;
	EXPECT_EQ(image, *(std::find(args.begin(), args.end(), "-r") + 1));
	EXPECT_FALSE(hasOption(args, dir + "/rel2.png"));
}

// A render image that cannot resume the chosen scene is refused before the open scene is touched, in a
// message that names the image and the picture sizes; one that fits opens the scene and resumes.
TEST_F(KeepsWorkTest, ResumeRefusesARenderImageThatDoesNotFitBeforeTheSceneCloses)
{
	const std::string dir = tmp.path().toStdString();
	const std::string scene = writeScene("square.tvs", "<scene><renderer_settings><width>256</width><height>256"
	                                                   "</height><super_sample_factor>1</super_sample_factor>"
	                                                   "</renderer_settings><camera><white_balance>D65"
	                                                   "</white_balance></camera></scene>");
	writeTvi(dir + "/wide.tvi", 400, 300, 1);
	writeTvi(dir + "/fine4.tvi", 256, 256, 4);
	writeTvi(dir + "/fits.tvi", 256, 256, 1);
	std::ofstream(dir + "/junk.tvi") << "not a render image";
	const struct
	{
		const char* name;
		std::string tvi;
		std::vector<std::string> said; // in the one message; empty: it fits
	} cases[] = {
	    {"another size", dir + "/wide.tvi", {"'" + dir + "/wide.tvi'", "400x300", "256x256"}},
	    {"another super-sampling", dir + "/fine4.tvi", {"'" + dir + "/fine4.tvi'", "super-sampling 4", "1"}},
	    {"not a render image", dir + "/junk.tvi", {"'" + dir + "/junk.tvi'"}},
	    {"missing", dir + "/gone.tvi", {"'" + dir + "/gone.tvi'"}},
	    {"fits", dir + "/fits.tvi", {}},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		MainWindow& w = makeRendering();
		const std::string open = w.getScenePath();
		w.stopRendering();
		TavrinInterface* before = w.getInterface();
		dialogs.clear();
		file_answers = {QString::fromStdString(scene), QString::fromStdString(c.tvi)};
		w.actionResume_Render_from_TVI->trigger();
		if(c.said.empty())
		{
			EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join("\n").toStdString();
			EXPECT_EQ(scene, w.getScenePath());
			ASSERT_NE(nullptr, w.getInterface());
			EXPECT_EQ(MainWindow::Rendering, w.getRenderState());
			ASSERT_FALSE(fake().args.empty());
			EXPECT_EQ(scene, fake().args.front()) << "a new render of the chosen scene";
			EXPECT_EQ(c.tvi, fake().args.back());
		}
		else
		{
			ASSERT_EQ(1, dialogs.size());
			for(const std::string& part : c.said)
				EXPECT_TRUE(dialogs[0].contains(QString::fromStdString(part)))
				    << part << " in " << dialogs[0].toStdString();
			EXPECT_FALSE(dialogs[0].contains("problem occurred with the scene")) << dialogs[0].toStdString();
			expectKept(w, open, before, MainWindow::Idle);
			EXPECT_EQ(320, w.rendererSettingsWidth->value()) << "the open scene's panels";
		}
		window.reset();
	}
}

// A scene that the core cannot build leaves no figures of the render before it, no picture to save or
// develop, and no entry in Recent Scenes; an error after the render began keeps that render's own figures.
TEST_F(KeepsWorkTest, ASceneThatFailsInTheCoreShowsNoOldFiguresAndLeavesRecentScenes)
{
	for(const bool rendered : {false, true})
	{
		SCOPED_TRACE(rendered ? "after samples" : "while building");
		MainWindow& w = makeRendering();
		const std::string first = w.getScenePath();
		fake().samples = 1338000;
		fake().time = 12.0;
		fake().spp = 256.23;
		fake().setPicture(1, 1, {200, 200, 200});
		fake().push(new TavrinMessage(TavrinMessageInterface::TONE_MAPPING_DONE));
		tick();
		w.stopRendering();
		ASSERT_TRUE(w.statusText->text().contains("256.23"));
		const QImage empty_histogram = Histogram(150).image;
		ASSERT_NE(empty_histogram, w.histogramWidget->getHistogram().image);

		const std::string broken = writeScene("nocamera.tvs", "<scene><renderer_settings><width>64</width><height>"
		                                                      "48</height></renderer_settings></scene>");
		ASSERT_TRUE(w.openScene(broken));
		EXPECT_EQ(empty_histogram, w.histogramWidget->getHistogram().image) << "the closed scene's histogram";
		w.startRendering("");
		if(rendered)
		{
			fake().samples = 5000;
			fake().time = 1.0;
			fake().spp = 1.63;
			tick();
		}
		dialogs.clear();
		fake().push(new TavrinErrorMessage("TavrinDriverExcep: SceneLoaderExcep: Scene must have a camera."));
		tick();
		ASSERT_EQ(1, dialogs.size());
		EXPECT_EQ(MainWindow::Idle, w.getRenderState());
		const QString status = w.statusText->text();
		EXPECT_FALSE(status.contains("256.23")) << status.toStdString();
		EXPECT_FALSE(status.contains("Excep")) << status.toStdString();
		const QStringList recent = w.getSettings()->value("mainwindow/recentFiles").toStringList();
		EXPECT_TRUE(recent.contains(QString::fromStdString(first)));
		if(rendered)
		{
			EXPECT_TRUE(status.contains("1.63")) << status.toStdString();
			EXPECT_TRUE(status.contains("Scene must have a camera.")) << status.toStdString();
			EXPECT_TRUE(w.actionSaveImage->isEnabled());
		}
		else
		{
			EXPECT_TRUE(status.contains("failed")) << status.toStdString();
			EXPECT_TRUE(status.contains("Scene must have a camera.")) << status.toStdString();
			EXPECT_FALSE(status.contains("Samples per pixel")) << status.toStdString();
			EXPECT_FALSE(w.actionSaveImage->isEnabled());
			EXPECT_FALSE(w.actionUpdate_Image->isEnabled());
			EXPECT_TRUE(w.actionRender->isEnabled()) << "the scene can be mended and rendered again";
			EXPECT_EQ(empty_histogram, w.histogramWidget->getHistogram().image);
			EXPECT_TRUE(w.getLogoItem()->isVisible());
			EXPECT_FALSE(recent.contains(QString::fromStdString(broken)));
			tick();
			EXPECT_FALSE(w.menuRecent_Scenes->actions().isEmpty());
			for(QAction* a : w.menuRecent_Scenes->actions())
				EXPECT_NE(QString::fromStdString(broken), a->text());
		}
		window.reset();
	}
}

// The halt conditions hold any whole value the core takes, up to the largest a whole number holds, and
// send it unchanged; a value beyond that is refused when the scene opens, not clamped. Every value of 0 or
// below means no halt.
TEST_F(KeepsWorkTest, HaltConditionsHoldWhatTheCoreAccepts)
{
	const struct
	{
		const char* element;
		const char* value;
		int shown; // 0: refused
	} cases[] = {
	    {"halt_samples_per_pixel", "100000", 100000},
	    {"halt_samples_per_pixel", "2147483647", 2147483647},
	    {"halt_time", "1209600", 1209600},
	    {"halt_time", "2000000000.5", 2000000000},
	    {"halt_samples_per_pixel", "1e10", 0},
	    {"halt_time", "-1e12", -1},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(std::string(c.element) + " " + c.value);
		MainWindow& w = make();
		dialogs.clear();
		const std::string scene = writeScene(
		    "halt.tvs", std::string("<scene><renderer_settings><") + c.element + ">" + c.value + "</" + c.element +
		                    "></renderer_settings><camera><white_balance>D65</white_balance>"
		                    "</camera></scene>");
		const bool opened = w.openScene(scene);
		EXPECT_EQ(c.shown != 0, opened);
		if(opened)
		{
			QSpinBox* box = std::string(c.element) == "halt_time" ? w.numHaltTime : w.numHaltSpp;
			EXPECT_EQ(c.shown, box->value());
			const std::string sent =
			    std::string("<") + c.element + ">" + std::to_string(c.shown) + "</" + c.element + ">";
			EXPECT_NE(std::string::npos, w.buildRenderSettingsFragment().find(sent)) << w.buildRenderSettingsFragment();
			EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join("\n").toStdString();
		}
		else
		{
			ASSERT_EQ(1, dialogs.size());
			EXPECT_TRUE(dialogs[0].contains(c.element)) << dialogs[0].toStdString();
		}
		window.reset();
	}
}

// Outputs asked for on the command line that the settings will not write are said in a message, not
// only in the log.
TEST_F(KeepsWorkTest, CommandLineOutputsThatAreNotWrittenAreSaid)
{
	const std::string scene = writeScene("s.tvs", minimal_scene);
	MainWindow& w = make({"tavrin", "-uexro", "/x/u.exr", scene});
	ASSERT_TRUE(w.openScene(scene));
	w.startRendering("");
	fake().push(new TavrinLogMessage("Loading scene.\n"));
	fake().push(new TavrinLogMessage("Note: -uexro /x/u.exr will not be written: save_untonemapped_exr is off (turn "
	                                 "it on with <save_untonemapped_exr>true</save_untonemapped_exr> in the scene's "
	                                 "renderer_settings or in --settings).\n"));
	fake().push(new TavrinLogMessage("Note: halt_time 5 from the scene file is used, not -halt 3.\n"));
	tick();
	ASSERT_EQ(1, dialogs.size());
	EXPECT_TRUE(dialogs[0].contains("/x/u.exr will not be written: save_untonemapped_exr is off"))
	    << dialogs[0].toStdString();
	EXPECT_FALSE(dialogs[0].contains("halt_time")) << dialogs[0].toStdString();
	EXPECT_EQ(MainWindow::Rendering, w.getRenderState());
}

// The real core's note reaches the user: the window and the core agree on what the note says.
TEST_F(KeepsWorkTest, RealCoreThreadSaysWhichCommandLineOutputsAreNotWritten)
{
	GuiHooks::setInterfaceFactory({});
	const std::string dir = tmp.path().toStdString();
	const std::string scene = writeScene("s.tvs", smallScene("<halt_samples_per_pixel>1</halt_samples_per_pixel>"));
	MainWindow& w = make({"tavrin", "-texro", dir + "/t.exr", scene});
	ASSERT_TRUE(w.openScene(scene));
	w.startRendering("");
	ASSERT_TRUE(pumpUntil([&] { return !dialogs.isEmpty(); }));
	EXPECT_TRUE(dialogs[0].contains(QString::fromStdString(dir + "/t.exr will not be written")))
	    << dialogs[0].toStdString();
	ASSERT_TRUE(pumpUntil([&] { return w.getRenderState() == MainWindow::Idle; }));
	EXPECT_EQ(1, dialogs.size()) << dialogs.join("\n").toStdString();
	EXPECT_FALSE(QFile::exists(QString::fromStdString(dir + "/t.exr")));
}

// In a narrow window (the settings dock shown) the status takes at most two lines, cut with an ellipsis
// and whole in its tool tip, and the view keeps its height.
TEST_F(KeepsWorkTest, NarrowWindowKeepsTheStatusShortAndTheViewTall)
{
	MainWindow& w = makeRendering();
	w.show();
	w.resize(753, 500);
	const QString line = "Rendering  |  Time elapsed: 1 h, 2 m, 3 s, next image update in 1 m, 4 s  |  Samples per "
	                     "pixel: 1024.00, 12345k samples/s";
	w.statusText->setText(line);
	QApplication::sendPostedEvents();
	w.layout()->activate();
	ASSERT_TRUE(w.settingsDockWidget->isVisible());
	const int line_height = w.statusText->fontMetrics().height();
	EXPECT_LE(w.statusText->height(), 2 * line_height + 4) << w.statusText->height();
	EXPECT_GE(w.graphicsView->height(), 250) << "the view is squeezed";
	EXPECT_EQ(line, w.statusText->text());
	const QStringList shown = w.statusText->shownLines(w.statusText->contentsRect().width());
	ASSERT_FALSE(shown.isEmpty());
	EXPECT_LE(shown.size(), 2);
	EXPECT_TRUE(shown.back().endsWith(QChar(0x2026))) << shown.join("|").toStdString();
	for(const QString& l : shown)
		EXPECT_LE(w.statusText->fontMetrics().horizontalAdvance(l), w.statusText->contentsRect().width());
	QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), w.statusText->mapToGlobal(QPoint(5, 5)));
	QApplication::sendEvent(w.statusText, &help);
	EXPECT_EQ(line, QToolTip::text()) << "the whole text in the tool tip";
	QtTestEnvironment::saveGrab(w, "NarrowWindowStatus");
}

// Zoom to Selection shows the zoom it gave in the zoom box and the slider; the next Zoom In goes on from it.
TEST_F(KeepsWorkTest, ZoomToSelectionShowsItsZoomInTheControls)
{
	MainWindow& w = makeRendering();
	w.resize(900, 700);
	w.show();
	QImage img(200, 150, QImage::Format_RGB32);
	img.fill(Qt::gray);
	w.getPictureItem()->setPixmap(QPixmap::fromImage(img));
	w.actionSelection_Tool->trigger();
	QApplication::sendPostedEvents();
	// A small selection: the view zooms in as far as it goes, 8:1.
	QtEvents::drag(w.graphicsView->viewport(), QPoint(20, 20), QPoint(40, 35));
	w.actionZoom_to_Selection->trigger();
	const double factor = w.graphicsView->getZoomFactor();
	EXPECT_DOUBLE_EQ(8.0, factor);
	EXPECT_EQ(7, w.zoomSlider->value());
	EXPECT_EQ("8:1", w.zoomCombo->currentText());
	EXPECT_DOUBLE_EQ(factor, w.graphicsView->getZoomFactor()) << "showing the zoom does not change it";
	w.actionZoom_Out->trigger();
	EXPECT_EQ("7:1", w.zoomCombo->currentText());
	EXPECT_DOUBLE_EQ(7.0, w.graphicsView->getZoomFactor());
}

// A recent entry whose file is gone is said once and leaves the menu; one whose file is there but cannot
// be read stays.
TEST_F(KeepsWorkTest, ARecentEntryWhoseFileIsGoneLeavesTheMenu)
{
	MainWindow& w = make();
	const std::string gone = writeScene("gone.tvs", minimal_scene);
	const std::string broken = writeScene("broken.tvs", minimal_scene);
	ASSERT_TRUE(w.openScene(gone));
	ASSERT_TRUE(w.openScene(broken));
	w.closeScene();
	QFile::remove(QString::fromStdString(gone));
	std::ofstream(broken) << "<scene>";
	tick();
	for(const std::string& path : {gone, broken})
	{
		dialogs.clear();
		QAction* entry = nullptr;
		for(QAction* a : w.menuRecent_Scenes->actions())
			if(a->text() == QString::fromStdString(path))
				entry = a;
		ASSERT_NE(nullptr, entry) << path;
		entry->trigger();
		EXPECT_EQ(1, dialogs.size());
		tick();
	}
	QStringList shown;
	for(QAction* a : w.menuRecent_Scenes->actions())
		shown << a->text();
	EXPECT_EQ(QStringList{QString::fromStdString(broken)}, shown);
}

// What the user reads names the file or the element at fault, never the class of the program that found it.
TEST_F(KeepsWorkTest, MessagesCarryNoClassNames)
{
	MainWindow& w = make();
	const struct
	{
		const char* message;
		const char* shown;
	} cases[] = {
	    {"SceneLoaderExcep: TinyXmlWrapper: failed to load XML doc from path 'a.xml'",
	     "failed to load XML doc from path 'a.xml'"},
	    {"TavrinDriverExcep: SceneLoaderExcep: CSModelLoaderExcep: ModelFormatDecoderExcep for model '/m/b.ply': "
	     "could not read header. (In element 'mesh', around line 3, column 2)",
	     "Error in the model '/m/b.ply': could not read header. (In element 'mesh', around line 3, column 2)"},
	    {"TavrinDriverExcep: FileUtils::FileUtilsExcep: Failed to open file '/r/x.png'",
	     "Failed to open file '/r/x.png'"},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.message);
		const QString text = QTextDocumentFragment::fromHtml(w.sceneErrorHtml(c.message)).toPlainText();
		EXPECT_TRUE(text.contains(c.shown)) << text.toStdString();
		dialogs.clear();
		QtUtils::showErrorMessageDialog(std::string(c.message), &w);
		ASSERT_EQ(1, dialogs.size());
		EXPECT_TRUE(dialogs[0].endsWith(QString("|Error: ") + c.shown)) << dialogs[0].toStdString();
	}
	// A picture the window cannot write names its path.
	w.getPictureItem()->setPixmap(QPixmap(2, 2));
	const std::string path = tmp.path().toStdString() + "/no/such/dir/a.png";
	EXPECT_NE(std::string::npos, w.saveImageToPath(path).find("'" + path + "'")) << w.saveImageToPath(path);
}
} // namespace
