/*
 * Drives the main window through its widgets, actions and methods and checks what it shows, stores
 * and sends to the render core. Where the core is the fake, a test pushes messages into it, tick()
 * makes the window process them, and the fake's args, calls, xml_updates and tonemaps record what
 * the window did. make() comes before other use of the window, a scene is opened before a render
 * starts, and fake() can be used once a start has created an interface. The window's clock reads
 * the fixture's now, while Qt timers run in real time.
 */
#include "MainWindowTestFixture.h"
#include "graphics/Image.h"
#include "graphics/TavrinImage.h"
#include "qt/ErrorDialog.h"
#include "qt/LayerControl.h"
#include "qt/QtUtils.h"
#include "qt/ScaleSpinBox.h"
#include "qt/UpdatingImageFrame.h"
#include "qt/renderer/GuiHooks.h"
#include "qt/renderer/MainWindow.h"
#include "qt/renderer/TavrinGuiMain.h"
#include "render/TopLevelDriver.h"

#include <tinyxml.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileOpenEvent>
#include <QGraphicsPixmapItem>
#include <QImageReader>
#include <QImageWriter>
#include <QMessageBox>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QTimer>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace
{

// A settings document of the core: a linear scale, a 320 x 240 picture and the given layer controls.
std::string guiSettings(const std::string& scale, const std::string& layer_controls)
{
	// Both texts are pasted in unescaped, so layer_controls has to be well-formed XML. An empty
	// string gives an empty layer_controls element, a document without layers.
	return "<gui_settings><tonemapping><linear><scale>" + scale +
	       "</scale></linear></tonemapping><renderer_settings><width>320</width><height>240</height>"
	       "<aperture_diffraction>false</aperture_diffraction></renderer_settings><layer_controls>" +
	       layer_controls + "</layer_controls></gui_settings>";
}

// SetUp clears the stored settings, so the values checked here are the ones the window itself
// writes on a first start.
TEST_F(MainWindowTest, FirstStartDefaultsAndNoSceneState)
{
	MainWindow& w = make();
	QSettings s("Tavrin", "Tavrin Renderer");
	EXPECT_TRUE(w.getSettings()->value("ask_on_quit").toBool());
	EXPECT_TRUE(w.getSettings()->value("ask_on_scene_close").toBool());
	EXPECT_EQ(120.0, w.getSettings()->value("image_save_period").toDouble());
	EXPECT_EQ("Tavrin Renderer", w.windowTitle());
	EXPECT_EQ("No scene loaded.", w.statusText->text());
	EXPECT_FALSE(w.actionRender->isEnabled());
	EXPECT_FALSE(w.actionClose->isEnabled());
	EXPECT_FALSE(w.zoomSlider->isEnabled());
	// Without a scene the resolution can already be edited, although no render can start.
	EXPECT_TRUE(w.resolutionGroupContents->isEnabled());
	EXPECT_FALSE(w.actionNetwork_Render->isChecked());
	// An index of -1 means the page is not in the stack at all, not just hidden.
	EXPECT_EQ(-1, w.stackedWidget->indexOf(w.RtControlsPage));
	EXPECT_EQ(12, w.WhiteBalanceComboBox->count());
	EXPECT_EQ(4, w.rendererSettingsMode->count());
	// The unpack folder is private to this user.
	QFileInfo info(QString::fromStdString(w.getTempDir()));
	EXPECT_TRUE(info.isDir());
	// An exact comparison: a permission bit for the group or for others fails it.
	EXPECT_EQ(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser |
	              QFileDevice::WriteUser | QFileDevice::ExeUser,
	          info.permissions());
}

TEST_F(MainWindowTest, NetworkOptionOfTheCommandLine)
{
	struct Case
	{
		std::vector<std::string> argv;
		// The expected check states: action is the network rendering item, working_master the box,
		// which "wm" sets and "m" clears.
		bool action, working_master;
	} cases[] = {
	    {{"tavrin", "-n", "m"}, true, false}, {{"tavrin", "-n", "wm"}, true, true}, {{"tavrin"}, false, false}};
	for(const Case& c : cases)
	{
		MainWindow& w = make(c.argv);
		EXPECT_EQ(c.action, w.actionNetwork_Render->isChecked());
		// Without "-n" the box keeps the form's state.
		if(c.action)
		{
			EXPECT_EQ(c.working_master, w.workingMasterCheckBox->isChecked());
		}
		// The old window goes before the next make(), which would otherwise build the new one
		// while the old one still exists.
		window.reset();
	}
}

TEST_F(MainWindowTest, RenderSettingsFragmentOfThe800x600Example)
{
	MainWindow& w = make();
	w.rendererSettingsWidth->setValue(800);
	w.rendererSettingsHeight->setValue(600);
	w.SSFSpinBox->setValue(2);
	w.getSettings()->setValue("image_save_period", 120.0);
	w.getSettings()->setValue("save_tvi", true);
	// Mode 1 is bidirectional alone and mode 3, further down, adds metropolis. Mode 2, metropolis
	// alone, is checked where a scene's settings are applied.
	w.rendererSettingsMode->setCurrentIndex(1);
	w.numHaltSpp->setValue(0);
	w.numHaltTime->setValue(0);
	// The whole string is compared, so the order of the elements and the five decimals of the
	// period are fixed too. The two halt values of 0 are written out and not left away.
	EXPECT_EQ("<width>800</width><height>600</height><super_sample_factor>2</super_sample_factor>"
	          "<image_save_period>120.00000</image_save_period><save_tvi>true</save_tvi>"
	          "<info_overlay>false</info_overlay><watermark>false</watermark><gpu>false</gpu>"
	          "<bidirectional>true</bidirectional><metropolis>false</metropolis>"
	          "<halt_samples_per_pixel>0</halt_samples_per_pixel><halt_time>0</halt_time>",
	          w.buildRenderSettingsFragment());
	w.rendererSettingsMode->setCurrentIndex(3);
	EXPECT_NE(std::string::npos,
	          w.buildRenderSettingsFragment().find("<bidirectional>true</bidirectional><metropolis>true"));
}

TEST_F(MainWindowTest, ResumeAsWorkingMasterArgumentVector)
{
	// These start-up settings have to survive: the window appends its own fragment behind them
	// within the same argument.
	MainWindow& w = make({"tavrin", "--settings", "<x>1</x>"});
	const std::string scene = writeScene("s.tvs", minimal_scene);
	w.openScene(scene);
	w.actionNetwork_Render->setChecked(true);
	w.workingMasterCheckBox->setChecked(true);
	w.startRendering("/renders/r.tvi");
	// Taken after the start, which is right as long as starting changes none of the panels the
	// fragment is built from.
	const std::string frag = w.buildRenderSettingsFragment();
	// The scene comes first, then the settings, the network role and the image to resume. The path
	// given to startRendering becomes the value of "-r".
	EXPECT_EQ((std::vector<std::string>{scene, "--settings", "<x>1</x>" + frag, "-n", "wm", "-r", "/renders/r.tvi"}),
	          fake().args);
	// The order matters: the command line is handed over before the scene is built, and rendering
	// starts last.
	EXPECT_EQ((std::vector<std::string>{"initialise", "executeCommand", "buildScene", "startRendering"}), fake().calls);
	// One reference is left, the window's own; a second one would keep the interface alive after
	// the window lets go of it.
	EXPECT_EQ(1, fake().getRefCount());

	// Network rendering off: a start-up "-n" is removed.
	window.reset();
	MainWindow& w2 = make({"tavrin", "-n", "m"});
	w2.openScene(scene);
	w2.actionNetwork_Render->setChecked(false);
	w2.startRendering("");
	// An empty resume path adds no "-r", and no start-up settings means the fragment stands alone.
	// fake() is now the interface of the second window.
	EXPECT_EQ((std::vector<std::string>{scene, "--settings", w2.buildRenderSettingsFragment()}), fake().args);
}

// The rows are steps of one session and not independent cases: each act starts from the state the
// row before it left, so their order cannot be changed.
TEST_F(MainWindowTest, EnabledStateTable)
{
	MainWindow& w = make();
	w.openScene(writeScene("s.tvs", minimal_scene));
	EXPECT_TRUE(w.actionRender->isEnabled());

	struct Row
	{
		const char* name;
		std::function<void()> act;
		MainWindow::RenderState state;
		// The enabled states expected after the step. The panels value covers both the resolution
		// group and the working master box, which are locked while a render is running or paused.
		bool render, pause, stop, save, panels, zoom;
	} rows[] = {
	    {"Rendering", [&] { w.startRendering(""); }, MainWindow::Rendering, false, true, true, true, false, true},
	    {"Paused", [&] { w.pauseRendering(); }, MainWindow::Paused, true, false, true, true, false, true},
	    {"Resumed", [&] { w.resumeRendering(); }, MainWindow::Rendering, false, true, true, true, false, true},
	    {"Idle after stop", [&] { w.stopRendering(); }, MainWindow::Idle, true, false, false, true, true, true},
	    {"No scene", [&] { w.closeScene(); }, MainWindow::Idle, false, false, false, false, true, false},
	};
	for(Row& r : rows)
	{
		r.act();
		// Names the row in a failure message, since the checks below are the same for each step.
		SCOPED_TRACE(r.name);
		EXPECT_EQ(r.state, w.getRenderState());
		EXPECT_EQ(r.render, w.actionRender->isEnabled());
		EXPECT_EQ(r.pause, w.actionPause->isEnabled());
		EXPECT_EQ(r.stop, w.actionStop->isEnabled());
		EXPECT_EQ(r.save, w.actionSaveImage->isEnabled());
		EXPECT_EQ(r.panels, w.resolutionGroupContents->isEnabled());
		EXPECT_EQ(r.panels, w.workingMasterCheckBox->isEnabled());
		EXPECT_EQ(r.zoom, w.zoomSlider->isEnabled());
	}
	// Closing the scene also releases the interface, which a plain stop is not asked to do.
	EXPECT_EQ(nullptr, w.getInterface());
	EXPECT_EQ("No scene loaded.", w.statusText->text());
}

TEST_F(MainWindowTest, FailedStartsShowTheInterfaceErrorAndKeepTheState)
{
	MainWindow& w = make();
	w.openScene(writeScene("s.tvs", minimal_scene));
	// Replaced after the scene is open, so it is the start that meets the failing interface. A
	// result other than 0 from the command is the failure.
	GuiHooks::setInterfaceFactory(
	    []
	    {
		    auto* f = new FakeTavrinInterface();
		    f->execute_result = 1;
		    f->last_error = "ArgumentParserExcep: bad";
		    FakeTavrinInterface::last = f;
		    return f;
	    });
	dialogs.clear();
	w.startRendering("");
	EXPECT_EQ(MainWindow::Idle, w.getRenderState());
	ASSERT_EQ(1, dialogs.size());
	// Nothing is built or started after the command was refused.
	EXPECT_EQ((std::vector<std::string>{"initialise", "executeCommand"}), fake().calls);
}

TEST_F(MainWindowTest, PumpStatusLinesAndImageRequestsDouble)
{
	MainWindow& w = make();
	w.openScene(writeScene("s.tvs", minimal_scene));
	w.startRendering("");
	FakeTavrinInterface& f = fake();

	f.push(new TavrinLogMessage("Loading scene.\n"));
	tick();
	// Until the core reports samples, the line shows the latest log message and no image is asked
	// for.
	EXPECT_EQ("Building scene | Loading scene.\n", w.statusText->text());
	EXPECT_EQ(0, f.tonemaps);

	// The rate is samples over time: 250000 / 10 s = 25000, shown as 25k. The samples per pixel
	// get two decimals, so 1.5 becomes 1.50.
	f.samples = 250000;
	f.time = 10.0;
	f.spp = 1.5;
	// One second of the window's clock has passed since the start and the first image is due after
	// two, hence "next image update in 1 s" below.
	now += 1.0;
	tick();
	EXPECT_EQ("Rendering  |  Time elapsed: 10 s, next image update in 1 s  |  Samples per pixel: 1.50, 25k samples/s",
	          w.statusText->text());

	// Requests at 2, then 4, then 8 s after the previous one.
	std::vector<double> request_times;
	// With the second above, 160 steps of 0.1 s reach 17 s after the start, enough for requests
	// near 2, 6 and 14 s.
	for(int k = 0; k < 160; ++k)
	{
		now += 0.1;
		const int before = f.tonemaps;
		tick();
		if(f.tonemaps != before)
			request_times.push_back(now);
	}
	ASSERT_GE(request_times.size(), 3u);
	// A request can come no sooner than the next step of 0.1 s, so the tolerance is a little more
	// than one step.
	EXPECT_NEAR(4.0, request_times[1] - request_times[0], 0.15);
	EXPECT_NEAR(8.0, request_times[2] - request_times[1], 0.15);

	// A render time of 0 gives a rate of 0, not a division by zero.
	f.time = 0.0;
	tick();
	EXPECT_TRUE(w.statusText->text().endsWith("0k samples/s"));

	w.pauseRendering();
	tick();
	EXPECT_EQ("Paused", w.statusText->text());
}

TEST_F(MainWindowTest, LogPaneIsClearedBeforeThe5002ndMessage)
{
	MainWindow& w = make();
	w.openScene(writeScene("s.tvs", minimal_scene));
	w.startRendering("");
	for(int k = 0; k < 5001; ++k)
		fake().push(new TavrinLogMessage("l\n"));
	// One tick takes the whole queue, however long it is. 5001 messages are still kept.
	tick();
	EXPECT_EQ(5001, w.getLogMessageCount());
	fake().push(new TavrinLogMessage("last\n"));
	tick();
	// The count is 1 and not 0: the message that triggers the clearing is added after it and stays
	// readable.
	EXPECT_EQ(1, w.getLogMessageCount());
	EXPECT_EQ("last\n", w.renderProgressPlainTextEdit->toPlainText());
}

TEST_F(MainWindowTest, ErrorIsLoggedShownAndStopsTheRender)
{
	MainWindow& w = make();
	w.openScene(writeScene("s.tvs", minimal_scene));
	w.startRendering("");
	dialogs.clear();
	fake().push(new TavrinErrorMessage("Scene not built yet."));
	tick();
	EXPECT_EQ(MainWindow::Idle, w.getRenderState());
	ASSERT_EQ(1, dialogs.size());
	// A depth of 0 means each lock the window took on the interface has been released again, also
	// on the error path.
	EXPECT_EQ(0, fake().lock_depth);
	std::ifstream log(appdata + "/log.txt");
	std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
	EXPECT_NE(std::string::npos, all.find("Error: Scene not built yet.\n"));
	// The start line is in the same file, so the error was added to the log and did not replace
	// it.
	EXPECT_NE(std::string::npos,
	          all.find("=============================Tavrin Started======================================="));
}

TEST_F(MainWindowTest, HaltWithAnImageInTheSameTickStopsWithoutCopying)
{
	MainWindow& w = make();
	w.openScene(writeScene("s.tvs", minimal_scene));
	w.startRendering("");
	FakeTavrinInterface& f = fake();
	f.w = 2;
	f.h = 1;
	// Three bytes per pixel, R, G, B, for two pixels: red, then blue.
	f.pixels = {255, 0, 0, 0, 0, 255};
	// Both messages are queued before the tick, so the window meets the halt in the same pass as
	// the finished image.
	f.push(new TavrinMessage(TavrinMessageInterface::TONE_MAPPING_DONE));
	f.push(new TavrinEventMessage(TavrinEventMessageInterface::HALT));
	tick();
	EXPECT_EQ(MainWindow::Idle, w.getRenderState());
	// The halt wins: the window is idle and the image of this tick was left where it is.
	EXPECT_TRUE(w.getPictureItem()->pixmap().isNull());

	// The image alone is copied: 0xFF, R, G, B per pixel.
	f.push(new TavrinMessage(TavrinMessageInterface::TONE_MAPPING_DONE));
	tick();
	const QImage img = w.getPictureItem()->pixmap().toImage();
	ASSERT_EQ(QSize(2, 1), img.size());
	EXPECT_EQ(qRgb(255, 0, 0), img.pixel(0, 0));
	EXPECT_EQ(qRgb(0, 0, 255), img.pixel(1, 0));
	EXPECT_FALSE(w.getUpdatingImageFrame()->isVisible());
}

// The core stays after a halt to develop and save the final film; once its thread has ended nothing
// it is asked is answered, and the window says so in place of waiting for good.
TEST_F(MainWindowTest, AfterAHaltTheFinalFilmIsShownDevelopedAndSaved)
{
	MainWindow& w = makeRendering();
	FakeTavrinInterface& f = fake();
	f.setPicture(1, 1, {7, 8, 9});
	// A count above 0 tells the window that there is a film worth developing when the halt
	// arrives.
	f.samples = 100;
	f.push(new TavrinEventMessage(TavrinEventMessageInterface::HALT));
	tick();
	EXPECT_EQ(MainWindow::Idle, w.getRenderState());
	EXPECT_EQ(1, f.tonemaps) << "the final film is asked for";
	// The overlay marks a requested image that has not come yet. isHidden() is used because the
	// window itself is not shown here, so isVisible() would be false in either case.
	EXPECT_FALSE(w.getUpdatingImageFrame()->isHidden());
	f.push(new TavrinMessage(TavrinMessageInterface::TONE_MAPPING_DONE));
	tick();
	EXPECT_EQ(qRgb(7, 8, 9), w.getPictureItem()->pixmap().toImage().pixel(0, 0));
	EXPECT_TRUE(w.getUpdatingImageFrame()->isHidden());
	// The halted core still answers, so a request by hand goes through and the count rises to 2.
	w.actionUpdate_Image->trigger();
	EXPECT_EQ(2, f.tonemaps);
	// The folder /x need not exist: the fake notes the call, which the next line reads back.
	EXPECT_EQ("", w.saveImageToPath("/x/final.exr"));
	EXPECT_EQ("saveEXR /x/final.exr", f.calls.back());

	// The core thread ends (a fatal error): the overlay goes, edits and core saves say they cannot.
	f.core_running = false;
	tick();
	EXPECT_TRUE(w.getUpdatingImageFrame()->isHidden());
	w.actionUpdate_Image->trigger();
	// Still 2: the window does not ask a core that has ended.
	EXPECT_EQ(2, f.tonemaps);
	EXPECT_TRUE(w.getUpdatingImageFrame()->isHidden());
	EXPECT_TRUE(w.statusText->text().contains("render core has ended"));
	EXPECT_EQ("Can't save EXR: the render core has ended.", w.saveImageToPath("/x/late.exr"));
	EXPECT_EQ("Can't save TVI: the render core has ended.", w.saveImageToPath("/x/late.tvi"));
	// The last recorded call is still the earlier save, so neither of the two refused saves
	// reached the interface.
	EXPECT_EQ("saveEXR /x/final.exr", f.calls.back());
	// A PNG is made from the picture on screen and needs no core, so it can still be saved.
	EXPECT_EQ("", w.saveImageToPath(tmp.path().toStdString() + "/late.png"));

	// A stop while the scene still builds has no film to show.
	w.startRendering("");
	w.stopRendering();
	// The new start made a new interface, so fake() is asked here and not f, which refers to the
	// one before. It has reported no samples.
	EXPECT_EQ(0, fake().tonemaps);
	EXPECT_TRUE(w.getUpdatingImageFrame()->isHidden());
}

// The real core behind the window: a small scene renders to its halt, then the final film is shown,
// developed again after an edit, and saved as PNG, EXR and render image.
TEST_F(MainWindowTest, RealCoreThreadAfterAHaltDevelopsAndSavesTheFinalFilm)
{
	// An empty factory takes the fake away, so the window creates the real core. fake() must not
	// be used in this test, because last stays null.
	GuiHooks::setInterfaceFactory({});
	MainWindow& w = make();
	const std::string dir = tmp.path().toStdString();
	w.openScene(writeScene(
	    "small.tvs", "<scene><renderer_settings><width>40</width><height>30</height><halt_samples_per_pixel>2"
	                 "</halt_samples_per_pixel></renderer_settings><tonemapping><reinhard><pre_scale>1</pre_scale>"
	                 "<post_scale>1</post_scale></reinhard></tonemapping><camera><pos>0 -4 0</pos><forwards>0 1 "
	                 "0</forwards><up>0 0 1</up>"
	                 "<aperture_radius>0.0005</aperture_radius><focus_distance>4</focus_distance><sensor_width>"
	                 "0.036</sensor_width><lens_sensor_dist>0.04</lens_sensor_dist><white_balance>D65"
	                 "</white_balance></camera><background><spectrum><uniform><value>1</value></uniform>"
	                 "</spectrum></background></scene>"));
	w.startRendering("");
	// Waits for a condition while keeping the window alive: qWait runs Qt's events and tick()
	// handles the core's messages. After 3000 rounds of 20 ms, about a minute, it gives up, and
	// the last call of done() reports whether the condition holds.
	auto pumpUntil = [&](const std::function<bool()>& done)
	{
		// A hang check: the render itself takes about a second.
		for(int k = 0; k < 3000 && !done(); ++k)
		{
			QTest::qWait(20);
			tick();
		}
		return done();
	};
	// The scene's limit of 2 samples per pixel stops the render, not the test.
	ASSERT_TRUE(pumpUntil([&] { return w.getRenderState() == MainWindow::Idle; }));
	// The final film, asked for by the halt, replaces whatever the view held.
	auto centre = [&] { return qGray(w.getPictureItem()->pixmap().toImage().pixel(20, 15)); };
	ASSERT_TRUE(pumpUntil([&] { return w.getUpdatingImageFrame()->isHidden(); }));
	ASSERT_EQ(QSize(40, 30), w.getPictureItem()->pixmap().size());
	// Makes sure the picture is lit before the edit, since the black centre expected below would
	// prove nothing otherwise.
	ASSERT_GT(centre(), 0);
	// Developed again from the final film: a scale that leaves it black.
	w.tonemappingSelector->setCurrentIndex(0);
	w.linearScale->setValue(ScaleSpinBox::MIN_SCALE);
	// Both conditions are needed: a black centre shows that the new picture has arrived, the
	// hidden overlay that no further one is awaited.
	EXPECT_TRUE(pumpUntil([&] { return centre() == 0 && w.getUpdatingImageFrame()->isHidden(); }));

	for(const char* name : {"/final.png", "/final.exr", "/final.tvi"})
		EXPECT_EQ("", w.saveImageToPath(dir + name)) << name;
	// The core writes these two files on its own thread, so they may appear after the call has
	// returned.
	EXPECT_TRUE(pumpUntil(
	    [&]
	    {
		    return QFile::exists(QString::fromStdString(dir + "/final.exr")) &&
		           QFile::exists(QString::fromStdString(dir + "/final.tvi"));
	    }));
	EXPECT_EQ(QSize(40, 30), QImage(QString::fromStdString(dir + "/final.png")).size());
	EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join("\n").toStdString();
}

// A new core starts from the scene file: each start sends what the panels show, and opening a scene
// again drops the previous scene's tone mapping and light layers, so that its own arrive and apply.
TEST_F(MainWindowTest, EveryRenderStartSendsThePanelsImagingState)
{
	MainWindow& w = make();
	const std::string scene = writeScene("s.tvs", minimal_scene);
	w.openScene(scene);
	// Formatted with five decimals, as the window writes the coordinate, so it can be looked up as
	// text in the fragment.
	const QString d65_x = QString::number(w.whitepoint_x_spin->value(), 'f', 5);
	w.startRendering("");
	// Returns the fragments that begin with the given element. It calls fake() afresh, so after a
	// new start it lists what that start's interface received. rfind with position 0 can match at
	// the start alone.
	auto sent = [&](const std::string& start)
	{
		std::vector<std::string> out;
		for(const std::string& x : fake().xml_updates)
			if(x.rfind(start, 0) == 0)
				out.push_back(x);
		return out;
	};
	ASSERT_EQ(1u, sent("<white_point>").size());
	EXPECT_NE(std::string::npos, sent("<white_point>")[0].find("<x>" + d65_x.toStdString() + "</x>"));
	EXPECT_EQ(1u, sent("<aperture_diffraction>").size());
	EXPECT_TRUE(sent("<layer_controls>").empty()) << "no layers before the scene has made them";
	EXPECT_TRUE(sent("<tonemapping>").empty());
	// Stands for the scene's own settings arriving from the core: it brings one light layer and a
	// scale of 3, both unknown to the window before.
	fake().push(new TavrinGUISettingsMessage(guiSettings("3", "<layer_control><name>sun</name></layer_control>")));
	tick();
	w.WhiteBalanceComboBox->setCurrentIndex(w.WhiteBalanceComboBox->findText("A"));
	w.linearScale->setValue(7.0);
	const QString a_x = QString::number(w.whitepoint_x_spin->value(), 'f', 5);
	// If both white points had the same x, the check after the restart could not tell old from
	// new.
	ASSERT_NE(d65_x, a_x);

	w.stopRendering();
	w.startRendering("");
	// A count of 1 and not 2, because the restart made a new interface whose record starts empty.
	ASSERT_EQ(1u, sent("<white_point>").size());
	EXPECT_NE(std::string::npos, sent("<white_point>")[0].find("<x>" + a_x.toStdString() + "</x>"));
	ASSERT_EQ(1u, sent("<layer_controls>").size());
	EXPECT_EQ("<layer_controls>" + w.getLayerControls()[0]->getXml() + "</layer_controls>",
	          sent("<layer_controls>")[0]);
	ASSERT_EQ(1u, sent("<tonemapping>").size());
	// The edited 7 is sent, not the 3 that the core reported for the scene.
	EXPECT_NE(std::string::npos, sent("<tonemapping>")[0].find("<scale>7"));

	// Opening resets the edits even though it is the same file: the white point is back at D65,
	// and layers and tone mapping are unknown again, so nothing is sent for them.
	w.openScene(scene);
	w.startRendering("");
	EXPECT_NE(std::string::npos, sent("<white_point>")[0].find("<x>" + d65_x.toStdString() + "</x>"));
	EXPECT_TRUE(sent("<layer_controls>").empty());
	EXPECT_TRUE(sent("<tonemapping>").empty());
	EXPECT_TRUE(w.getLayerControls().empty());
	// The scene's own settings document applies again.
	fake().push(new TavrinGUISettingsMessage(guiSettings("3", "")));
	tick();
	// The value 3 is taken over, so the edit to 7 made before the reopening no longer stands in
	// its way.
	EXPECT_DOUBLE_EQ(3.0, w.linearScale->value());
}

// The shipped Cornell box carries a scale of 2e14: the field holds it, a step down keeps the picture
// lit, and Reset brings the scene's scale back.
TEST_F(MainWindowTest, LinearScaleHoldsTheScenesScale)
{
	MainWindow& w = makeRendering();
	fake().push(new TavrinGUISettingsMessage(guiSettings("2e14", "")));
	tick();
	// 2e14 has no exact float value. The scale passes through a float, so the expected number is
	// rounded the same way.
	EXPECT_DOUBLE_EQ((double)2e14f, w.linearScale->value());
	w.linearScale->stepBy(-1);
	// One step down takes away less than half, so the step follows the size of the value and does
	// not fall to the low end of the range.
	EXPECT_GT(w.linearScale->value(), 1e14);
	fake().xml_updates.clear();
	// Calls the timer's handler directly, so the test need not wait for the delay after an edit.
	// The record was cleared before, so what it holds now comes from this call.
	w.tonemappingTimerEvent();
	ASSERT_FALSE(fake().xml_updates.empty());
	const std::string& sent = fake().xml_updates.back();
	ASSERT_NE(std::string::npos, sent.find("<scale>")) << sent;
	// The 7 skips the text "<scale>", and strtod stops at the closing tag. The comparison is made
	// in float precision.
	EXPECT_FLOAT_EQ((float)w.linearScale->value(),
	                (float)std::strtod(sent.c_str() + sent.find("<scale>") + 7, nullptr));
	w.LinearToneMappingResetButton->click();
	EXPECT_DOUBLE_EQ((double)2e14f, w.linearScale->value());
}

// At the form's default size: the caption clears the logo, a full status line of a render can be
// read, and the client table's description column takes the width the rate column leaves.
TEST_F(MainWindowTest, DefaultLayoutShowsCaptionStatusAndClientDescriptions)
{
	MainWindow& w = make();
	// The window has to be shown, since the checks below need the sizes a real layout gives.
	w.show();
	// Scene coordinates grow downwards, so the caption's top has to be at or below the logo's
	// bottom.
	EXPECT_GE(w.getCaptionItem()->sceneBoundingRect().top(), w.getLogoItem()->sceneBoundingRect().bottom());

	const QString line = "Rendering  |  Time elapsed: 1 h, 2 m, 3 s, next image update in 1 m, 4 s  |  Samples per "
	                     "pixel: 1024.00, 12345k samples/s";
	w.statusText->setText(line);
	QTest::qWait(50);
	const QRect box = w.statusText->contentsRect();
	// Wraps the line at the label's real width with plenty of height, which gives the height the
	// text needs.
	const QRect need =
	    QFontMetrics(w.statusText->font()).boundingRect(QRect(0, 0, box.width(), 10000), Qt::TextWordWrap, line);
	EXPECT_LE(need.height(), box.height()) << "status line cut: " << box.width() << " x " << box.height();

	w.openScene(writeScene("s.tvs", minimal_scene));
	w.stackSelector->setCurrentIndex(w.stackSelector->findText("Network Rendering"));
	QTest::qWait(50);
	QTableView* table = w.clientTableView;
	ASSERT_TRUE(table->isVisible());
	// The two columns must fill the table's visible width, with one pixel allowed for rounding.
	EXPECT_GE(table->columnWidth(0) + table->columnWidth(1), table->viewport()->width() - 1)
	    << table->columnWidth(0) << " + " << table->columnWidth(1) << " of " << table->viewport()->width();
	EXPECT_GT(table->columnWidth(0), table->columnWidth(1));
}

TEST_F(MainWindowTest, FailedCopyKeepsThePictureAndRetriesNextTick)
{
	MainWindow& w = make();
	w.openScene(writeScene("s.tvs", minimal_scene));
	w.startRendering("");
	FakeTavrinInterface& f = fake();
	f.w = 1;
	f.h = 1;
	f.pixels = {1, 2, 3};
	// Makes the next copy of the picture fail and the one after it succeed.
	f.fail_copies = 1;
	f.push(new TavrinMessage(TavrinMessageInterface::TONE_MAPPING_DONE));
	tick();
	EXPECT_TRUE(w.getPictureItem()->pixmap().isNull());
	// No new message is pushed: the window remembers by itself that a finished image is still
	// waiting.
	tick();
	EXPECT_EQ(qRgb(1, 2, 3), w.getPictureItem()->pixmap().toImage().pixel(0, 0));
}

TEST_F(MainWindowTest, SceneInfoAndProgressMessages)
{
	MainWindow& w = make();
	w.openScene(writeScene("s.tvs", minimal_scene));
	w.startRendering("");
	// The message takes the unique triangles (4000) before the total (5000), while the label shows
	// the total first.
	fake().push(new TavrinSceneInfoMessage(2, 10, 1, 4000, 5000));
	fake().push(new TavrinProgressMessage("x", 0.5));
	tick();
	EXPECT_EQ("Layers: 2\nObjects: 10\nDynamic Objects: 1\nTriangles: 5000\nUnique Triangles: 4000",
	          w.sceneInfoLabel->text());
	// A fraction of 0.5 is half of the bar's range, whatever its maximum is.
	EXPECT_EQ(w.progressBar->maximum() / 2, w.progressBar->value());
}

TEST_F(MainWindowTest, RecentFilesTable)
{
	MainWindow& w = make();
	// Eleven names for a list of ten: /s/0.tvs drops out at once, and the newest name is in front.
	for(int k = 0; k < 11; ++k)
		w.addFileNameToRecentFilesList(QString("/s/%1.tvs").arg(k));
	w.addFileNameToRecentFilesList("C:\\s\\3.tvs");
	w.addFileNameToRecentFilesList("/s/5.tvs");
	w.addFileNameToRecentFilesList("/S/5.tvs");
	const QStringList list = w.getSettings()->value("mainwindow/recentFiles").toStringList();
	// The backslashes became slashes. Adding /s/5.tvs again moved it to the front and did not
	// repeat it, while /S/5.tvs counts as another file because case matters. The two extra names
	// pushed out /s/1.tvs and /s/2.tvs.
	EXPECT_EQ((QStringList{"/S/5.tvs", "/s/5.tvs", "C:/s/3.tvs", "/s/10.tvs", "/s/9.tvs", "/s/8.tvs", "/s/7.tvs",
	                       "/s/6.tvs", "/s/4.tvs", "/s/3.tvs"}),
	          list);
	// The menu is rebuilt on a tick and not at the moment a name is added.
	tick();
	EXPECT_EQ(10, w.menuRecent_Scenes->actions().size());
	EXPECT_EQ("/S/5.tvs", w.menuRecent_Scenes->actions()[0]->text());
}

TEST_F(MainWindowTest, OpeningASceneAppliesItsSettings)
{
	// The value on the command line has to win over the scene's halt_time of 3600.9. Its fraction
	// is cut off and not rounded, so 59.9 gives 59.
	MainWindow& w = make({"tavrin", "-halt", "59.9"});
	const std::string scene = writeScene(
	    "open.tvs", "<scene><renderer_settings><halt_time>3600.9</halt_time><bidirectional>false</bidirectional>"
	                "<metropolis>true</metropolis><close_gui_on_halt>true</close_gui_on_halt></renderer_settings>"
	                "<camera><white_balance>D50</white_balance></camera></scene>");
	w.openScene(scene);
	EXPECT_EQ("open.tvs - Tavrin Renderer", w.windowTitle());
	EXPECT_EQ(QString::fromStdString("Loaded " + scene), w.statusText->text());
	EXPECT_EQ(59, w.numHaltTime->value());
	// Bidirectional off with metropolis on is mode 2.
	EXPECT_EQ(2, w.rendererSettingsMode->currentIndex());
	EXPECT_TRUE(w.closeOnHalt());
	// The scene gives no size, so the default width applies.
	EXPECT_EQ(800, w.rendererSettingsWidth->value());
	EXPECT_EQ("D50", w.WhiteBalanceComboBox->currentText());
	EXPECT_NEAR(0.34567, w.whitepoint_x_spin->value(), 1e-3);
	EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(",").toStdString();
}

TEST_F(MainWindowTest, SceneSettingsErrorsGoToTheSceneErrorDialog)
{
	// Each body breaks the settings in one way: a boolean that is neither true nor false, an
	// unknown white balance name, a missing one, and a file that includes itself.
	MainWindow& w = make();
	struct Case
	{
		const char* body;
		const char* expected;
	} cases[] = {
	    {"<scene><renderer_settings><super_sample_factor>3</super_sample_factor><aperture_diffraction>yes"
	     "</aperture_diffraction></renderer_settings></scene>",
	     "Invalid boolean value (Should be 'true' or 'false')."},
	    {"<scene><camera><white_balance>D99</white_balance></camera></scene>",
	     "'D99' is not a valid value for white_balance."},
	    {"<scene><camera></camera></scene>", "could not find element 'white_balance'."},
	    {"<scene><include><pathname>cycle.tvs</pathname></include></scene>", "Include cycle"},
	};
	for(const Case& c : cases)
	{
		// The file is overwritten in each round under the same name, the one the last body
		// includes, so that case refers to itself.
		const std::string path = writeScene("cycle.tvs", c.body);
		dialogs.clear();
		std::vector<QString> htmls;
		// Takes the place of the fixture's runner to get at the HTML of the error dialog, which
		// the fixture reduces to plain text.
		QtUtils::setDialogRunner(
		    [&](QDialog& d)
		    {
			    if(auto* e = dynamic_cast<ErrorDialog*>(&d))
				    htmls.push_back(e->findChild<QTextBrowser*>()->toHtml());
			    return (int)QDialog::Rejected;
		    });
		w.openScene(path);
		// The include case reads the file itself as an include (root scenedata): the cycle or that error.
		ASSERT_FALSE(htmls.empty()) << c.body;
		bool found = false;
		// The expected text may be escaped in the HTML, as with quotes, so the plain text made
		// from it is searched too.
		for(const QString& h : htmls)
			found |= h.contains(c.expected) || QTextDocumentFragment::fromHtml(h).toPlainText().contains(c.expected);
		EXPECT_TRUE(found) << c.body << "\n" << htmls[0].toStdString();
	}
	// The first body sets the factor to 3 before the bad boolean. The 2 that is still shown means
	// the good value was not applied either.
	EXPECT_EQ(2, w.SSFSpinBox->value()) << "a scene that fails applies none of its settings";
}

TEST_F(MainWindowTest, SceneErrorDialogAndFolderActions)
{
	MainWindow& w = make();
	// The message itself contains markup and quotes; it must be shown as text and not become part
	// of the dialog's HTML.
	const QString html = w.sceneErrorHtml("Error in the <camera/> element.\n\n\"x\"");
	EXPECT_TRUE(html.startsWith("<p>A problem occurred with the scene:</p>"));
	EXPECT_TRUE(html.contains("&lt;camera/&gt;"));
	EXPECT_FALSE(html.contains("<camera/>"));
	EXPECT_TRUE(html.contains("Tavrin version: "));
	// No support address: no link that goes nowhere.
	EXPECT_FALSE(html.contains("<a ")) << html.toStdString();
	w.showSceneErrorDialog("bad");
	ASSERT_EQ(1, dialogs.size());
	EXPECT_TRUE(dialogs[0].startsWith("A problem occurred with the scene.|")) << dialogs[0].toStdString();
	dialogs.clear();

	std::vector<std::string> revealed;
	// The hook records the folder, so no file manager opens during the test.
	GuiHooks::setReveal([&](const std::string& p) { revealed.push_back(p); });
	w.actionShow_Render_Folder->trigger();
	EXPECT_EQ(std::vector<std::string>{appdata + "/renders"}, revealed);
	EXPECT_TRUE(dialogs.isEmpty());
	// Without a file manager program the action says so in place of doing nothing.
	GuiHooks::setReveal({});
	const QByteArray path = qgetenv("PATH");
	// PATH points at a folder that does not exist, so no program can be found.
	qputenv("PATH", QByteArray(tmp.path().toUtf8() + "/no_programs_here"));
	w.actionShow_Render_Folder->trigger();
	// PATH is put back before the checks, because a failed ASSERT leaves the test at once and
	// later tests need the real value.
	qputenv("PATH", path);
	ASSERT_EQ(1, dialogs.size());
	EXPECT_TRUE(dialogs[0].contains("'xdg-open' was not found")) << dialogs[0].toStdString();
}

TEST_F(MainWindowTest, ResolutionControlsTable)
{
	MainWindow& w = make();
	w.resolutionCombo->setCurrentIndex(w.resolutionCombo->findText("1280x1024"));
	EXPECT_EQ(1280, w.rendererSettingsWidth->value());
	EXPECT_EQ(1024, w.rendererSettingsHeight->value());
	// 1280 * 1024 = 1310720 pixels, rounded to 1.31 million.
	EXPECT_EQ("1.31 MP", w.labelResolution->text());
	EXPECT_EQ("1280x1024", w.resolutionCombo->currentText());

	w.rendererSettingsHeight->setValue(768);
	w.rendererSettingsWidth->setValue(1024);
	// The height and width were set one at a time; as soon as both match an entry, the list
	// selects it.
	EXPECT_EQ("1024x768", w.resolutionCombo->currentText());
	w.rendererSettingsWidth->setValue(1000);
	// 1000x768 is not in the list, so it falls back to its first entry.
	EXPECT_EQ(0, w.resolutionCombo->currentIndex());
	EXPECT_EQ("0.77 MP", w.labelResolution->text());

	w.rendererSettingsWidth->setValue(800);
	w.rendererSettingsHeight->setValue(600);
	// Locks the ratio that holds at this moment, 800 to 600.
	w.lockAspectCheckBox->setChecked(true);
	w.rendererSettingsWidth->setValue(1000);
	// 1000 * 600 / 800 = 750.
	EXPECT_EQ(750, w.rendererSettingsHeight->value());
	w.rendererSettingsHeight->setValue(601);
	// The lock works in both directions: 601 * 800 / 600 = 801.33, which gives 801.
	EXPECT_EQ(801, w.rendererSettingsWidth->value());
}

TEST_F(MainWindowTest, ZoomSliderComboAndFactor)
{
	MainWindow& w = make();
	w.zoomSlider->setEnabled(true);
	// Slider values below 0 shrink the picture: -3 gives 1 / (1 + 3) = 0.25.
	w.zoomSlider->setValue(-3);
	EXPECT_DOUBLE_EQ(0.25, w.graphicsView->getZoomFactor());
	EXPECT_EQ("1:4", w.zoomCombo->currentText());
	w.zoomCombo->setCurrentIndex(w.zoomCombo->findText("3:1"));
	EXPECT_DOUBLE_EQ(3.0, w.graphicsView->getZoomFactor());
	// Values above 0 enlarge it by one more than the value, so 3:1 stands at 2 and 8:1 at 7.
	EXPECT_EQ(2, w.zoomSlider->value());
	w.zoomSlider->setValue(7);
	w.actionZoom_In->trigger();
	// 7 is the end of the range: zooming in again changes neither the slider nor the factor.
	EXPECT_EQ(7, w.zoomSlider->value());
	EXPECT_DOUBLE_EQ(8.0, w.graphicsView->getZoomFactor());
}

TEST_F(MainWindowTest, SavingPicturesByExtension)
{
	MainWindow& w = make();
	QImage img(4, 3, QImage::Format_RGB32);
	img.fill(qRgb(10, 200, 30));
	img.setPixel(1, 2, qRgb(250, 5, 5));
	// A picture placed directly in the view is enough for the formats Qt writes; no render is
	// needed.
	w.getPictureItem()->setPixmap(QPixmap::fromImage(img));
	const std::string dir = tmp.path().toStdString();
	// TVI and EXR come from the core and not from the view, so without a render they are refused,
	// in lower and upper case alike.
	EXPECT_EQ("Can't save TVI while scene is not rendering.", w.saveImageToPath(dir + "/a.tvi"));
	EXPECT_EQ("Can't save EXR while scene is not rendering.", w.saveImageToPath(dir + "/a.EXR"));
	// An unknown extension is refused by name, even though Qt itself could write the format.
	EXPECT_EQ("Unsupported extension: bmp", w.saveImageToPath(dir + "/a.bmp"));
	// Just the start of the message is fixed; the reason after it is left open.
	EXPECT_EQ(
	    0u,
	    w.saveImageToPath(dir + "/no/such/dir/a.png").find("Failed to save image '" + dir + "/no/such/dir/a.png': "));
	ASSERT_EQ("", w.saveImageToPath(dir + "/a.PNG"));
	EXPECT_EQ(img, QImage(QString::fromStdString(dir + "/a.PNG")).convertToFormat(QImage::Format_RGB32));
	ASSERT_EQ("", w.saveImageToPath(dir + "/a.jpeg"));
	// JPEG loses detail, so the size is compared and not the pixels, as is done for PNG and TIFF.
	EXPECT_EQ(QSize(4, 3), QImage(QString::fromStdString(dir + "/a.jpeg")).size());
	// TIFF support is a Qt plugin that may be missing on the test machine.
	if(QImageWriter::supportedImageFormats().contains("tif"))
	{
		ASSERT_EQ("", w.saveImageToPath(dir + "/a.tif"));
		EXPECT_EQ(img, QImage(QString::fromStdString(dir + "/a.tif")).convertToFormat(QImage::Format_RGB32));
	}
	w.openScene(writeScene("s.tvs", minimal_scene));
	w.startRendering("");
	EXPECT_EQ("", w.saveImageToPath("/x/r.tvi"));
	EXPECT_EQ("saveTVI /x/r.tvi", fake().calls.back());
}

TEST_F(MainWindowTest, LiveEditsSendTheFragmentsOnceAfterABurst)
{
	MainWindow& w = make();
	w.openScene(writeScene("s.tvs", minimal_scene));
	w.startRendering("");
	// Brings two light layers, so the fragments expected below have a layer part with two entries
	// in this order.
	fake().push(new TavrinGUISettingsMessage(guiSettings(
	    "1", "<layer_control><name>sun</name></layer_control><layer_control><name>sky</name></layer_control>")));
	tick();
	ASSERT_EQ(2u, w.getLayerControls().size());
	EXPECT_EQ("sky", w.getLayerControls()[1]->minimizeButton->text());
	// The requests so far are counted, not assumed to be 0, and the fragments sent so far are
	// dropped, so what follows belongs to the burst.
	const int before = fake().tonemaps;
	fake().xml_updates.clear();
	// Three edits with no event handled between them, so the tone-mapping timer cannot fire inside the burst
	// however long the test thread takes; then one tone mapping, with the last edit's value, once the
	// timer has fired, and no timer left to send a second one.
	QTimer* debounce = nullptr;
	// Looks at the window's own timers, not at those inside its widgets, and picks the single-shot
	// one. A repeating timer is not the one meant.
	for(QTimer* t : w.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
		if(t->isSingleShot())
		{
			ASSERT_EQ(nullptr, debounce) << "one tone-mapping timer";
			debounce = t;
		}
	ASSERT_NE(nullptr, debounce);
	for(int k = 0; k < 3; ++k)
	{
		w.linearScale->setValue(2.0 + k);
		EXPECT_TRUE(debounce->isActive()) << "each edit starts the wait again";
		EXPECT_EQ(before, fake().tonemaps) << "no tone mapping inside the burst";
	}
	// The five minutes are a limit against hanging, not a delay that is expected. The wait ends as
	// soon as a tone mapping is asked for.
	ASSERT_TRUE(QTest::qWaitFor([&] { return fake().tonemaps != before; }, 300000));
	EXPECT_EQ(before + 1, fake().tonemaps);
	EXPECT_FALSE(debounce->isActive()) << "a second tone mapping would follow";
	const auto& x = fake().xml_updates;
	// One set of four fragments in a fixed order: white point, aperture diffraction, layers and
	// tone mapping.
	ASSERT_EQ(4u, x.size());
	EXPECT_EQ(0u, x[0].find("<white_point><chromaticity_coordinates><x>"));
	EXPECT_EQ("<aperture_diffraction><enabled>false</enabled></aperture_diffraction>", x[1]);
	EXPECT_EQ("<layer_controls>" + w.getLayerControls()[0]->getXml() + w.getLayerControls()[1]->getXml() +
	              "</layer_controls>",
	          x[2]);
	// The edits set 2, 3 and 4. The last value alone is sent.
	EXPECT_NE(std::string::npos, x[3].find("<scale>4"));
}

TEST_F(MainWindowTest, QuitQuestionOnlyWhileRendering)
{
	MainWindow& w = make();
	// Without a render there is nothing to lose, so the answer is yes without a box.
	EXPECT_TRUE(w.askUserForQuit());
	EXPECT_TRUE(dialogs.isEmpty());
	w.openScene(writeScene("s.tvs", minimal_scene));
	w.startRendering("");
	dialog_answer = QMessageBox::Cancel;
	EXPECT_FALSE(w.askUserForQuit());
	EXPECT_EQ(MainWindow::Rendering, w.getRenderState());
	ASSERT_EQ(1, dialogs.size());
	// The question carries 18 spaces at its end, which belong to the compared text.
	EXPECT_EQ("Tavrin Renderer|Do you want to close Tavrin?" + QString(18, ' '), dialogs[0]);
	dialog_answer = QMessageBox::Close;
	EXPECT_TRUE(w.askUserForQuit());
	// Agreeing does more than return true: the render is ended and the scene closed.
	EXPECT_EQ(nullptr, w.getInterface());
	EXPECT_TRUE(w.getScenePath().empty());
}

TEST_F(MainWindowTest, FileOpenEventOpensTheScene)
{
	MainWindow& w = make();
	const std::string scene = writeScene("ev.tvs", minimal_scene);
	QFileOpenEvent ev(QString::fromStdString(scene));
	// The filter is called directly with the event. Its result of true means the event was handled
	// and goes no further.
	EXPECT_TRUE(w.eventFilter(&w, &ev));
	EXPECT_EQ(scene, w.getScenePath());
}

TEST_F(MainWindowTest, GpuModeRoundTripAndWheelFiltering)
{
	MainWindow& w = make();
	w.rendererSettingsMode->setCurrentIndex(3);
	w.gpuAccelerationCheckBox->setChecked(true);
	// Switching the GPU on moves the mode to entry 0 and locks it. The window remembers the 3 that
	// was chosen before and puts it back when the GPU is switched off.
	EXPECT_EQ(0, w.rendererSettingsMode->currentIndex());
	EXPECT_FALSE(w.rendererSettingsMode->isEnabled());
	EXPECT_TRUE(w.getSettings()->value("use_gpu").toBool());
	w.gpuAccelerationCheckBox->setChecked(false);
	EXPECT_EQ(3, w.rendererSettingsMode->currentIndex());

	struct Case
	{
		// An invalid value stands for a key that is not stored. In that case, and for a stored
		// true, the wheel still changes the number.
		QVariant value;
		bool filtered;
	} cases[] = {{QVariant(), false}, {QVariant(true), false}, {QVariant(false), true}};
	for(const Case& c : cases)
	{
		if(c.value.isValid())
			w.getSettings()->setValue("wheel_behaviour", c.value);
		else
			w.getSettings()->remove("wheel_behaviour");
		// Applies the stored key, so it has to be called after the key has changed.
		w.setWheelFiltering(&w);
		w.SSFSpinBox->setValue(2);
		// An angle of 120 is one notch of a common mouse wheel.
		QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
		                  Qt::NoScrollPhase, false);
		QApplication::sendEvent(w.SSFSpinBox, &wheel);
		// The box was set to 2 just before, so a value still at 2 means the wheel event was held
		// back.
		EXPECT_EQ(c.filtered, w.SSFSpinBox->value() == 2) << c.filtered;
	}
}

TEST_F(MainWindowTest, GrabWhileShowingAPicture)
{
	MainWindow& w = make();
	w.openScene(writeScene("grab.tvs", minimal_scene));
	w.startRendering("");
	FakeTavrinInterface& f = fake();
	f.w = 320;
	f.h = 240;
	f.pixels.resize(320 * 240 * 3);
	for(size_t k = 0; k < f.pixels.size(); ++k)
		f.pixels[k] = (unsigned char)((k / 3 % 320) * 255 / 320);
	f.samples = 1000;
	f.time = 1;
	f.spp = 0.5;
	f.push(new TavrinMessage(TavrinMessageInterface::TONE_MAPPING_DONE));
	w.resize(1280, 800);
	w.show();
	tick();
	QTest::qWait(50);
	// Saves a picture of the window for people to look at; the size check below is the part that
	// can fail.
	QtTestEnvironment::saveGrab(w, "MainWindow_rendering");
	EXPECT_EQ(QSize(320, 240), w.getPictureItem()->pixmap().size());
}

TEST_F(MainWindowTest, OptionsDialogSendsTheRendererSettingsFragment)
{
	MainWindow& w = make();
	w.openScene(writeScene("s.tvs", minimal_scene));
	w.startRendering("");
	w.getSettings()->setValue("save_tvi", true);
	// The fixture answers the dialog with Rejected, and the fragment is sent all the same, built
	// from the stored settings and not from the panels.
	w.actionShowOptionsDialog->trigger();
	ASSERT_FALSE(fake().xml_updates.empty());
	EXPECT_EQ("<renderer_settings><image_save_period>120.00000</image_save_period><save_tvi>true</save_tvi>"
	          "<info_overlay>false</info_overlay><watermark>false</watermark></renderer_settings>",
	          fake().xml_updates.back());
	EXPECT_EQ("settingsFileChanged", fake().calls.back());
}

// The default theme holds no rule (a comment only): it sets no style sheet, since any sheet at all
// switches Qt to style-sheet drawing and the form's own palettes (the grey sidebar) stop showing.
TEST_F(MainWindowTest, UnknownOrEscapingThemesFallBackToTheDefault)
{
	MainWindow& w = make();
	for(const char* theme : {"default", "no_such_theme", "../../x", ""})
	{
		// A visible style is set first, so an empty sheet afterwards shows that the load replaced
		// it and did not just leave things alone.
		w.setStyleSheet("QWidget { color: red; }");
		w.getSettings()->setValue("theme", theme);
		dialogs.clear();
		w.loadCurrentTheme();
		EXPECT_TRUE(dialogs.isEmpty()) << theme;
		EXPECT_TRUE(w.styleSheet().isEmpty()) << theme << ": " << w.styleSheet().toStdString();
	}
}

TEST_F(MainWindowTest, SavingASceneMakesReferencesAbsoluteAndAppendsTheSettings)
{
	MainWindow& w = make();
	const std::string dir = tmp.path().toStdString();
	// The include and the texture are named relative to the scene's folder. Saving into another
	// folder would break both if they were kept as they are.
	writeScene("inc.tvs", "<scenedata></scenedata>");
	const std::string scene = writeScene(
	    "save.tvs", "<scene><include><pathname>inc.tvs</pathname></include><renderer_settings><width>320</width>"
	                "<halt_time>7</halt_time><height>240</height></renderer_settings><camera><white_balance>D65"
	                "</white_balance></camera><material><diffuse><albedo_texture><path>tex/a.png</path>"
	                "</albedo_texture></diffuse></material></scene>");
	w.openScene(scene);
	// An edited coordinate matches no named white balance, so the saved camera has to carry the
	// coordinates in place of the name D65.
	w.whitepoint_x_spin->setValue(0.3);
	w.SSFSpinBox->setValue(3);
	QDir().mkpath(tmp.path() + "/out");
	const std::string out = dir + "/out/saved.tvs";
	w.saveCurrentSceneToTVS(out);
	EXPECT_EQ(out, w.getScenePath());
	EXPECT_EQ("saved.tvs - Tavrin Renderer", w.windowTitle());

	TiXmlDocument doc(out.c_str());
	ASSERT_TRUE(doc.LoadFile());
	const TiXmlElement* root = doc.RootElement();
	EXPECT_EQ(dir + "/tex/a.png", std::string(root->FirstChildElement("material")
	                                              ->FirstChildElement("diffuse")
	                                              ->FirstChildElement("albedo_texture")
	                                              ->FirstChildElement("path")
	                                              ->GetText()));
	EXPECT_EQ(dir + "/inc.tvs",
	          std::string(root->FirstChildElement("include")->FirstChildElement("pathname")->GetText()));
	const TiXmlElement* camera = root->FirstChildElement("camera");
	EXPECT_EQ(nullptr, camera->FirstChildElement("white_balance"));
	const TiXmlElement* cc = camera->FirstChildElement("white_point")->FirstChildElement("chromaticity_coordinates");
	EXPECT_STREQ("0.30000", cc->FirstChildElement("x")->GetText());
	std::vector<std::string> order;
	for(const TiXmlElement* c = root->FirstChildElement("renderer_settings")->FirstChildElement(); c;
	    c = c->NextSiblingElement())
		order.push_back(std::string(c->Value()) + "=" + c->GetText());
	// The halt_time stays where it was, while width and height are taken out of their old places
	// and written again at the end with the other panel values, so none appears twice.
	EXPECT_EQ((std::vector<std::string>{"halt_time=7", "aperture_diffraction=false", "width=320", "height=240",
	                                    "super_sample_factor=3"}),
	          order);

	// The saved scene opens again from its own folder without any error.
	dialogs.clear();
	// The file inc.tvs is not in the out folder, so this open would fail if its path had stayed
	// relative.
	w.openScene(out);
	EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(",").toStdString();
	EXPECT_EQ(3, w.SSFSpinBox->value());
}

TEST_F(MainWindowTest, ResumeFromTVIWithScriptedDialogs)
{
	MainWindow& w = make();
	const std::string scene = writeScene("r.tvs", minimal_scene);
	std::vector<QString> answers;
	std::vector<QString> captions;
	// Takes the place of the fixture's file dialogs and records the captions alone, over the three
	// runs of the action. An empty list of answers means cancel.
	GuiHooks::setFileDialog(
	    [&](GuiHooks::FileDialogKind, QWidget*, const QString& caption, const QString&, const QString&, QString*)
	    {
		    captions.push_back(caption);
		    if(answers.empty())
			    return QString();
		    const QString a = answers.front();
		    answers.erase(answers.begin());
		    return a;
	    });
	// Cancel at the first dialog: nothing changes.
	w.actionResume_Render_from_TVI->trigger();
	EXPECT_FALSE(w.getSettings()->contains("mainwindow/lastTVSOpenedDir"));
	// Cancel at the second: the scene folder is remembered, nothing opens.
	answers = {QString::fromStdString(scene)};
	w.actionResume_Render_from_TVI->trigger();
	EXPECT_EQ(tmp.path(), w.getSettings()->value("mainwindow/lastTVSOpenedDir").toString());
	EXPECT_TRUE(w.getScenePath().empty());
	// No interface was created, so the cancelled action did not get as far as starting a render.
	EXPECT_EQ(nullptr, FakeTavrinInterface::last);
	// Both chosen: the render carries "-r" and the image (a film of the scene's 320 x 240 at super-sampling 2).
	const std::string image = tmp.path().toStdString() + "/renders/x.tvi";
	QDir().mkpath(tmp.path() + "/renders");
	// The film is 2 * (320 + 8) = 656 by 2 * (240 + 8) = 496 pixels. It has to fit the scene's
	// size for the resume to be accepted.
	std::vector<Image> film(1, Image(2 * (320 + 8), 2 * (240 + 8)));
	film[0].zero();
	TavrinImage::write(film, {"main"}, 10.0, 2, image, 1.0, 1);
	answers = {QString::fromStdString(scene), QString::fromStdString(image)};
	w.actionResume_Render_from_TVI->trigger();
	ASSERT_NE(nullptr, FakeTavrinInterface::last);
	const auto& a = fake().args;
	// Scene, "--settings", its value, "-r" and the image make at least five. The checks on a[0]
	// and a[a.size() - 2] rely on this.
	ASSERT_GE(a.size(), 5u);
	EXPECT_EQ(scene, a[0]);
	EXPECT_EQ("-r", a[a.size() - 2]);
	EXPECT_EQ(image, a.back());
	EXPECT_EQ(tmp.path() + "/renders", w.getSettings()->value("mainwindow/lastTVIOpenedDir").toString());
	EXPECT_EQ("Open Tavrin Scene file...", captions[0]);
	// The first run recorded one caption and the second two, so entry 2 is the image dialog of the
	// second run.
	EXPECT_EQ("Open Tavrin Image file...", captions[2]);
}

TEST_F(MainWindowTest, CloseSceneWithoutAskingWhenTheKeyIsOff)
{
	MainWindow& w = make();
	w.openScene(writeScene("c.tvs", minimal_scene));
	w.startRendering("");
	w.getSettings()->setValue("ask_on_scene_close", false);
	// The scene is open, so the logo is gone and the settings panel is there; closing has to
	// reverse both.
	ASSERT_FALSE(w.getLogoItem()->isVisible());
	ASSERT_FALSE(w.settingsDockWidget->isHidden());
	w.actionClose->trigger();
	EXPECT_TRUE(dialogs.isEmpty());
	EXPECT_TRUE(w.getScenePath().empty());
	EXPECT_EQ(nullptr, w.getInterface());
	EXPECT_TRUE(w.getLogoItem()->isVisible());
	EXPECT_TRUE(w.settingsDockWidget->isHidden());
}

TEST(MainWindowGpu, DeviceDetailsText)
{
	gpuDeviceInfo d;
	d.device_number = 2;
	// One byte short of 1025 MiB: the size is cut down to 1024 and not rounded up.
	d.memory_size = 1073741824ull + 1048575ull; // MiB are whole
	// Divided by 1000 and cut off, this gives 1500 and not 1501.
	d.core_clock = 1500999;
	d.compute_units = 16;
	EXPECT_EQ("Device number:\t2\nMemory size:\t1024MB\nCore clock:\t1500MHz\nCompute units:\t16\n",
	          MainWindow::gpuDeviceDescription(d));
	// The line about the compute model appears once this is set; the text above was made without
	// it.
	d.compute_model_present = true;
	d.compute_model_major = 3;
	d.compute_model_minor = 5;
	// 8 * 2^30 bytes are 8192 MiB. A size held in 32 bits would lose this value.
	d.memory_size = 8ull << 30; // past 32 bits
	EXPECT_EQ("Device number:\t2\nMemory size:\t8192MB\nCore clock:\t1500MHz\nCompute units:\t16\n"
	          "Compute model: 3.5\n",
	          MainWindow::gpuDeviceDescription(d));
}

TEST_F(MainWindowTest, GpuGroupHiddenAndUnknownDevicesIgnored)
{
	MainWindow& w = make();
	EXPECT_TRUE(w.gpuGroup->isHidden());
	// No device list entry behind the combo entry: the label keeps its text.
	w.GPUSelectionComboBox->addItem("device");
	w.GPUSelectionComboBox->addItem("other");
	// The combo has an entry 1 but the window knows no device for it, so the selection must not
	// reach past its device list.
	w.GPUSelectionComboBox->setCurrentIndex(1);
	EXPECT_EQ("", w.GPUInfoLabel->text());
}

TEST_F(MainWindowTest, CameraMovesAccumulateAndTheTimelineDocksOnReset)
{
	MainWindow& w = make();
	emit w.graphicsView->cameraMoved(Vec3d(1.0, 2.0, 0.0), Vec2d(10.0, 0.0));
	emit w.graphicsView->cameraMoved(Vec3d(1.0, 0.0, 0.0), Vec2d(0.0, -20.0));
	// The two moves add up before scaling: (1 + 1) * 0.085 = 0.17 for x, and (2 + 0) * 0.085 for
	// y.
	EXPECT_NEAR(2 * 0.085, w.getCameraMoveOffset().x, 1e-6);
	EXPECT_NEAR(2 * 0.085, w.getCameraMoveOffset().y, 1e-6);
	// Turning is scaled by -0.01: 10 gives -0.1 and -20 gives 0.2.
	EXPECT_NEAR(-0.1, w.getCameraTurnOffset().x, 1e-6);
	EXPECT_NEAR(0.2, w.getCameraTurnOffset().y, 1e-6);

	EXPECT_TRUE(w.timelineDockWidget->isHidden());
	// Both panels are taken out of the window, so the reset has something to put back.
	for(QDockWidget* d : {w.settingsDockWidget, w.timelineDockWidget})
		d->setFloating(true);
	w.actionReset_Layout->trigger();
	EXPECT_FALSE(w.settingsDockWidget->isFloating());
	EXPECT_FALSE(w.timelineDockWidget->isFloating());
	EXPECT_EQ(Qt::BottomDockWidgetArea, w.dockWidgetArea(w.timelineDockWidget));
}

TEST_F(MainWindowTest, SaveImageProposesTheLastPathOrTheSceneName)
{
	MainWindow& w = make();
	const std::string dir = tmp.path().toStdString();
	const QString out = QString::fromStdString(dir + "/out");
	QDir().mkpath(out);
	w.setStartFolder(out.toStdString());
	// Before any folder is remembered the dialogs start where the program was started.
	w.actionOpen->trigger();
	ASSERT_EQ(1u, file_dialogs.size());
	EXPECT_EQ(out, file_dialogs[0].dir);
	w.openScene(writeScene("room.tvs", minimal_scene));
	w.startRendering("");
	QPixmap picture(4, 3);
	picture.fill(Qt::red);
	w.getPictureItem()->setPixmap(picture);
	// The rows build on one another: what a row saves is what the next one is offered. The first
	// pair is the dialog's answer, the second what the window passed to it.
	struct Case
	{
		QString answer, answer_filter;
		QString proposed, selected_filter;
	} cases[] = {
	    // Nothing saved yet: the scene's base name in the folder the program started in, no filter; the
	    // name as proposed gets the extension of the filter the dialog showed (the first when it reports none).
	    {out + "/room", "", out + "/room", ""},
	    {out + "/room", "TIFF (*.tif)", out + "/room.png", "PNG (*.png)"},
	    {QString::fromStdString(dir + "/a.Jpeg"), "PNG (*.png)", out + "/room.tif", "TIFF (*.tif)"},
	    // The same scene again: the last path as chosen, and its filter.
	    {"", "", QString::fromStdString(dir + "/a.Jpeg"), "JPEG (*.jpg)"},
	};
	for(const Case& c : cases)
	{
		file_dialogs.clear();
		// An empty answer leaves the queue empty, so the last row is a cancelled dialog and saves
		// nothing.
		if(!c.answer.isEmpty())
			file_answers = {c.answer};
		if(!c.answer_filter.isEmpty())
			filter_answers = {c.answer_filter};
		w.actionSaveImage->trigger();
		ASSERT_EQ(1u, file_dialogs.size());
		EXPECT_EQ("Save File", file_dialogs[0].caption);
		EXPECT_EQ(c.proposed, file_dialogs[0].dir);
		EXPECT_EQ(c.selected_filter, file_dialogs[0].selected_filter);
		EXPECT_EQ("PNG (*.png);;JPEG (*.jpg);;TIFF (*.tif);;EXR (*.exr);;Tavrin Image (*.tvi)", file_dialogs[0].filter);
	}
	// The files the three answered rows must have written. The second was named "room" with the
	// TIFF filter and became room.tif; the third kept its own .Jpeg although the filter said PNG.
	for(const char* written : {"/out/room.png", "/out/room.tif", "/a.Jpeg"})
		EXPECT_TRUE(QImageReader(QString::fromStdString(dir + written)).canRead()) << written;
	EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(",").toStdString();
	// Another scene: the last folder joined with its base name.
	w.openScene(writeScene("other.scene.tvs", minimal_scene));
	w.startRendering("");
	file_dialogs.clear();
	w.actionSaveImage->trigger();
	ASSERT_EQ(1u, file_dialogs.size());
	// The folder is that of a.Jpeg, the last save. Just the final extension is dropped, so
	// other.scene.tvs gives other.scene.
	EXPECT_EQ(QString::fromStdString(dir + "/other.scene"), file_dialogs[0].dir);
	EXPECT_EQ("", file_dialogs[0].selected_filter);
	// The message repeats the extension as typed, and an empty one when the name has none.
	EXPECT_EQ("Unsupported extension: BMP", w.saveImageToPath(dir + "/a.BMP"));
	EXPECT_EQ("Unsupported extension: ", w.saveImageToPath(dir + "/noext"));
}

TEST(MainWindowSelection, SelectionIsNormalisedBeforeRounding)
{
	// The left edge 10.4 becomes 10, the top 20.5 becomes 21, and the size 100.6 by 50.2 becomes
	// 101 by 50.
	EXPECT_EQ(QRect(10, 21, 101, 50), MainWindow::pixelRectOfSelection(QRectF(10.4, 20.5, 100.6, 50.2)));
	// Dragged up and to the left: the same pixels.
	EXPECT_EQ(QRect(10, 21, 101, 50), MainWindow::pixelRectOfSelection(QRectF(111.0, 70.7, -100.6, -50.2)));
}

TEST(TavrinGuiMain, ResourcesFolderOfTheExecutable)
{
	// The folder is next to the one that holds the program, whatever that one is called. A bare
	// program name gives a relative path.
	EXPECT_EQ("/a/b/Resources", resourcesDirForExecutable("/a/b/MacOS/prog"));
	EXPECT_EQ("Resources", resourcesDirForExecutable("prog"));
	EXPECT_EQ("/work/build/Resources", resourcesDirForExecutable("/work/build/bin/Tavrin"));
}

// Command-line paths name files relative to the folder the program was started in.
TEST(TavrinGuiMain, CommandLinePathsAreResolvedAgainstTheStartFolder)
{
	// "./" and "../" are resolved and do not stay in the result. An absolute path is kept, and an
	// empty one stays empty and does not turn into the folder.
	struct Case
	{
		const char *path, *absolute;
	} cases[] = {{"cornell/cornell.tvs", "/home/u/examples/cornell/cornell.tvs"},
	             {"./a.tvs", "/home/u/examples/a.tvs"},
	             {"../b.tvs", "/home/u/b.tvs"},
	             {"/abs/c.tvs", "/abs/c.tvs"},
	             {"", ""}};
	for(const Case& c : cases)
		EXPECT_EQ(c.absolute, absolutePathFrom("/home/u/examples", c.path)) << c.path;

	// Every option's file values, not the other values, nor the scene (resolved by itself).
	const std::vector<std::string> args =
	    absolutePathArgs("/s", {"Tavrin", "-o",     "out.png", "-tvio", "/abs/t.tvi", "-uexro", "u.exr",
	                            "-texro", "t.exr",  "-r",      "r.tvi", "-h",         "host",   "--settings",
	                            "<x/>",   "--diff", "a.tvi",   "b.tvi", "d.png",      "2",      "scene.tvs"});
	// After "--diff" the three file names are resolved and the number 2 behind them is not. The
	// host name and the settings text also stay as they are, and so does "/abs/t.tvi", which is
	// absolute already.
	const std::vector<std::string> expected = {
	    "Tavrin", "-o",       "/s/out.png", "-tvio",    "/abs/t.tvi", "-uexro", "/s/u.exr",
	    "-texro", "/s/t.exr", "-r",         "/s/r.tvi", "-h",         "host",   "--settings",
	    "<x/>",   "--diff",   "/s/a.tvi",   "/s/b.tvi", "/s/d.png",   "2",      "scene.tvs"};
	EXPECT_EQ(expected, args);
}

} // namespace
