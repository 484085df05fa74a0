/*
 * Runs the main window of the renderer: it opens scenes into the panels, starts a render core on
 * them through TavrinInterface and shows the picture that comes back. Calls go to the interface
 * directly, while the core's messages wait in a queue that timerEvent drains on the GUI thread.
 * readScene, takeScene and startRendering form the path of a scene; stopRendering and closeScene
 * undo it. Panel edits go through a single-shot timer to doTonemap, which resends the imaging
 * state and asks for a new picture. initialize() has to follow the constructor, since it makes the
 * timers, models and layouts.
 */
#include "qt/renderer/MainWindow.h"

#include "graphics/TavrinImage.h"
#include "graphics/TavrinImageExcep.h"
#include "qt/AboutDialog.h"
#include "qt/ClientTableModel.h"
#include "qt/ErrorDialog.h"
#include "qt/LayerControl.h"
#include "qt/MainOptionsDialog.h"
#include "qt/QtUtils.h"
#include "qt/UpdatingImageFrame.h"
#include "qt/interface/TavrinMessageInterface.h"
#include "qt/renderer/GuiHooks.h"
#include "qt/renderer/TavrinGuiMain.h"
#include "qt/renderer/WheelEventFilter.h"
#include "render/TavrinVersion.h"
#include "scene/TavrinScenePacker.h"
#include "scene_model/TavrinSceneParseUtils.h"
#include "spectral/ColourSpaceConverter.h"
#include "utils/Clock.h"
#include "utils/Exception.h"
#include "utils/FileUtils.h"
#include "utils/Networking.h"
#include "utils/PlatformUtils.h"
#include "utils/Singleton.h"
#include "utils/StringUtils.h"
#include "utils/TavrinXMLDoc.h"
#include "utils/TinyXmlWrapper.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileOpenEvent>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QHeaderView>
#include <QImage>
#include <QImageWriter>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QRegularExpression>
#include <QSettings>
#include <QSpacerItem>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstring>
#include <iostream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const default_window_title = "Tavrin Renderer";
const QString RECENT_FILES_SETTINGS_KEY = "mainwindow/recentFiles";

bool settingBool(QSettings* s, const char* key)
{
	return s->value(key, false).toBool();
}

// The per-user parent of the unpack folders: private (0700) and owned by this user, so that no
// other local user can plant files that a packed scene then loads.
std::string privateTempParent()
{
	// XDG_RUNTIME_DIR is the parent when it is set; otherwise the user id becomes part of a name
	// in the temp folder, so that two users get two folders, such as tavrin-1000 and tavrin-1001.
	const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
	std::string parent = runtime.isEmpty() ? FileUtils::join(PlatformUtils::getTempDirPath(),
	                                                         "tavrin-" + std::to_string((unsigned long)getuid()))
	                                       : std::string(runtime.constData());
	::mkdir(parent.c_str(), 0700);
	const std::string dir = FileUtils::join(parent, "tavrin_temp_dir");
	::mkdir(dir.c_str(), 0700);
	// The mkdir results are not looked at, since an existing folder makes mkdir fail too; this
	// loop decides instead, for both levels.
	for(const std::string& d : {parent, dir})
	{
		struct stat st;
		// lstat does not follow a symbolic link, so a link in place of the folder is not a
		// directory here and is refused. The mask 077 covers the rights of group and others: 0700
		// passes, while 0750 leaves 050 and throws.
		if(::lstat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
			throw Tavrin::Exception("The temporary folder '" + d + "' is not a private folder of this user.");
	}
	return dir;
}

} // namespace

// Builds the form and what other methods rely on at once: the settings store, the temp folder, the
// Networking singleton and the log file. Network settings that cannot be read are reported and
// start-up goes on, but an exception from privateTempParent leaves the constructor.
MainWindow::MainWindow(const std::string& base_dir_, const std::string& appdata_dir_, const ArgumentParser& args_,
                       QWidget* parent)
    : QMainWindow(parent)
    , base_dir(base_dir_)
    , appdata_dir(appdata_dir_)
    , args(args_)
{
	restartStopwatch();
	setupUi(this);
	setUnifiedTitleAndToolBarOnMac(true);

	settings = new QSettings("Tavrin", default_window_title);
	restoreGeometry(settings->value("mainwindow/geometry").toByteArray());
	restoreState(settings->value("mainwindow/windowState").toByteArray(), 0);

	setAcceptDrops(true);

	temp_dir = privateTempParent();

	// Defaults are written for missing keys only, so a choice the user has stored survives the
	// next start.
	if(!settings->contains("ask_on_quit"))
		settings->setValue("ask_on_quit", true);
	if(!settings->contains("ask_on_scene_close"))
		settings->setValue("ask_on_scene_close", true);
	if(!settings->contains("image_save_period"))
		settings->setValue("image_save_period", 120.0);

	connect(backgroundModeCheckBox, &QCheckBox::stateChanged, this, &MainWindow::onBackgroundModeStateChanged);
	render_state = Idle;

	try
	{
		network_settings = Settings::parseSettings(base_dir, appdata_dir);
	}
	catch(Tavrin::Exception& e)
	{
		QtUtils::showErrorMessageDialog("Error while reading network settings: " + e.what(), nullptr);
	}

	Singleton<Networking>::install(std::make_unique<Networking>());

	const std::string log_path = FileUtils::join(appdata_dir, "log.txt");
	logfile.open(log_path, std::ios::out | std::ios::app);
	if(!logfile)
		std::cout << "WARNING: Failed to open log file at '" << log_path << "' for writing." << std::endl;
	logfile << "=============================Tavrin Started=======================================" << std::endl;
	logfile << getAsciiTime() << std::endl;
}

MainWindow::~MainWindow()
{
	// The interface is released first, because its destructor ends the core thread and waits for
	// it; the Networking singleton and the client model go after that. The geometry is saved while
	// settings still exists.
	interface.release();
	settings->setValue("mainwindow/geometry", saveGeometry());
	settings->setValue("mainwindow/windowState", saveState(0));
	delete settings;
	settings = nullptr;
	delete current_tonemapping;
	Singleton<Networking>::destroy();
	delete wheel_filter;
	delete client_table_model;
}

// Start folder for a file dialog: the folder stored under key, or start_dir when nothing is
// stored. An empty key skips the settings and gives start_dir at once.
QString MainWindow::dialogFolder(const char* key) const
{
	const QString stored = *key ? settings->value(key).toString() : QString();
	return stored.isEmpty() ? QtUtils::toQString(start_dir) : stored;
}

double MainWindow::stopwatchElapsed() const
{
	return stopwatch_accumulated + (GuiHooks::now() - stopwatch_start);
}

void MainWindow::restartStopwatch()
{
	stopwatch_start = GuiHooks::now();
	stopwatch_accumulated = 0.0;
}

// Fills the form and connects it, once, after construction. closeScene near the end puts the
// window into the state without a scene, and initialised is set last so that signals fired by the
// setup do not schedule tone mapping.
void MainWindow::initialize()
{
	// With the C locale the C library writes and reads numbers with '.' as the decimal point,
	// whatever the user's language.
	std::setlocale(LC_ALL, "C");
	setWindowTitle(default_window_title);

	for(const char* page : {"Imaging", "Render Settings", "Light Layers", "Network Rendering", "Render Log"})
		stackSelector->addItem(tr(page));
	// The order fixes the selector's indices, which differ from the method codes: Linear is index
	// 0 and code 0, Reinhard index 1 and code 2, Camera index 2 and code 1. showTonemapping and
	// on_tonemappingSelector_currentIndexChanged hold the two directions of this mapping.
	for(const char* method : {"Linear", "Reinhard", "Camera"})
		tonemappingSelector->addItem(tr(method));

	updateResolutionComboBox();
	connect(this, &MainWindow::resolutionChanged, this, &MainWindow::resolutionChangedSlot);

	for(const char* wb : {"E", "D50", "D55", "D65", "D75", "A", "B", "C", "9300", "F2", "F7", "F11"})
		WhiteBalanceComboBox->addItem(wb);
	// buildRenderSettingsFragment and takeScene rely on these positions: 1 and 3 are
	// bi-directional, 2 and 3 use MLT, 0 is neither. A new or moved entry has to be followed
	// there.
	for(const char* mode :
	    {"Path tracing", "Bi-directional path tracing", "Path tracing with MLT", "Bi-directional with MLT"})
		rendererSettingsMode->addItem(mode);

	toolBar->setProperty("mac", true);
	for(QToolButton* b : toolBar->findChildren<QToolButton*>())
		b->setProperty("mac", true);

	QtUtils::setProcessPriority(args, backgroundModeCheckBox);

	client_table_model = new ClientTableModel();
	clientTableView->setModel(client_table_model);
	// The description takes the width the rate leaves; the rate column fits its figures.
	clientTableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
	clientTableView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);

	if(args.isArgPresent("-n"))
	{
		actionNetwork_Render->setChecked(true);
		// The value m leaves the box unchecked; another value, such as wm, checks it.
		// buildRenderArgs writes these two values back.
		workingMasterCheckBox->setChecked(args.getArgStringValue("-n", 0) != "m");
	}
	else
		actionNetwork_Render->setChecked(false);

	layer_layout = new QVBoxLayout();
	layerScrollAreaWidgetContents->setLayout(layer_layout);

	backgroundModeCheckBox->hide();
	buildRecentFileMenu();
	initGPUControls();
	loadCurrentTheme();

	const QDir crf_dir(QtUtils::toQString(FileUtils::join(base_dir, "data/camera_response_functions")));
	// Entries are shown without .txt; on_ResponseFunctionComboBox_currentIndexChanged puts the
	// folder and the ending back, and setCameraResponseComboBoxIndexForPath strips them again to
	// find an entry.
	for(const QString& name : crf_dir.entryList(QDir::Files, QDir::Name))
		if(name != "source.txt")
			ResponseFunctionComboBox->addItem(name.endsWith(".txt") ? name.left(name.size() - 4) : name);

	pump_timer = new QTimer(this);
	connect(pump_timer, &QTimer::timeout, this, &MainWindow::timerEvent);
	pump_timer->start(200);
	tonemapping_timer = new QTimer(this);
	tonemapping_timer->setSingleShot(true);
	connect(tonemapping_timer, &QTimer::timeout, this, &MainWindow::tonemappingTimerEvent);

	actionShow_Render_Folder->setText("Show Render Folder in File Manager");
	actionShow_Scene_File->setText("Show Scene File in File Manager");

	connect(actionPan_and_Zoom_Tool, &QAction::triggered, graphicsView, &TavrinGraphicsView::activatePanZoomTool);
	connect(actionSelection_Tool, &QAction::triggered, graphicsView, &TavrinGraphicsView::activateSelectionTool);
	connect(actionActual_Size, &QAction::triggered, graphicsView, &TavrinGraphicsView::resetZoom);
	connect(actionZoom_to_Selection, &QAction::triggered, graphicsView, &TavrinGraphicsView::zoomToSelection);
	connect(actionZoom_to_Selection, &QAction::triggered, this, &MainWindow::showViewZoom);
	connect(graphicsView, &TavrinGraphicsView::setViewZoom, this, &MainWindow::setViewZoom);
	connect(graphicsView, &TavrinGraphicsView::viewZoomed, this, &MainWindow::onViewZoomed);
	connect(graphicsView, &TavrinGraphicsView::cameraMoved, this, &MainWindow::cameraMoved);
	connect(cameraControls, &CameraControls::cameraSettingsChanged, this, &MainWindow::cameraSettingsChanged);
	connect(cameraControls, &CameraControls::pickFocusPoint, graphicsView, &TavrinGraphicsView::activatePickerTool);
	connect(graphicsView, &TavrinGraphicsView::focusPointPicked, this, &MainWindow::updateFocusPoint);

	wheel_filter = new WheelEventFilter();
	// setValue signals only a change, so a slider that already stands at 0 is moved to 1 and back.
	// That runs on_zoomSlider_valueChanged(0), which puts the zoom box on the matching entry.
	zoomSlider->setValue(1);
	zoomSlider->setValue(0);

	// The Scale box is wide enough for its longest value ("1.23456e+38"), never narrower than the form's.
	// (the text, its margins and frame, and the step buttons).
	const int scale_width = std::max(linearScale->maximumWidth() < QWIDGETSIZE_MAX ? linearScale->maximumWidth() : 0,
	                                 linearScale->fontMetrics().horizontalAdvance("8.88888e+88") + 44);
	linearScale->setMinimumWidth(scale_width);
	linearScale->setMaximumWidth(scale_width);

	updating_image_frame = new UpdatingImageFrame(leftFrame);
	updating_image_frame->move(42, 42);
	updating_image_frame->setStyleSheet(
	    ".QFrame{\nborder-radius: " + QString::number(12) +
	    "px;\nborder: 2px solid white;\nbackground: qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, "
	    "stop:0 rgba(0,0,0, 255), stop:1 rgba(60,60,60, 255));\n}\n.QLabel{\nbackground: none;\ncolor: "
	    "white;\nfont-weight: bold;\n}");
	updating_image_frame->adjustSize();
	updating_image_frame->hide();

	whitepointGroup->setChecked(false);
	aperturediffractionGroup->setChecked(false);
	stackedWidget->removeWidget(RtControlsPage);
	cameraGroup->hide();
	infoGroup->hide();
	timelineDockWidget->hide();

	curvesWidget->initialize();
	curvesGroup->hide();

	closeScene();
	updateGraphics();
	initialised = true;
}

// ---------------------------------------------------------------- render control

void MainWindow::releaseInterface()
{
	// Answers to saves still waiting can no longer arrive once the interface is gone, so their
	// paths are dropped; if kept, they would be matched with the next core's answers.
	interface.release();
	pending_tvi_saves.clear();
	pending_exr_saves.clear();
}

// True while a core thread is there to act on commands. Having no interface at all is silent; a
// core that has ended is told in the status line, and the updating frame is hidden because the
// picture it announces will not come.
bool MainWindow::coreServes()
{
	if(!interface)
		return false;
	if(interface->isCoreRunning())
		return true;
	if(updating_image_frame)
		updating_image_frame->hide();
	statusText->setText(tr("The render core has ended: the picture can no longer be developed or saved from it."));
	return false;
}

// Ends the render but keeps the interface, so the film can still be developed and saved from the
// core afterwards; releaseInterface is what drops it. closeScene also calls this with no
// interface, in which case it resets the controls and the status line.
void MainWindow::stopRendering()
{
	// Taken before the terminate request, because it decides below whether a last picture can be
	// asked for.
	const bool serving = interface && interface->isCoreRunning();
	if(serving)
		interface->terminateRendering();
	// The final counters; no image countdown once the render has stopped.
	if(interface && interface->getNumSamples() != 0)
		status_suffix = statusSuffix(false);
	render_state = Idle;
	statusText->setText(tr("Stopped.") + " | " + status_suffix);
	actionRender->setEnabled(true);
	actionPause->setEnabled(false);
	actionStop->setEnabled(false);
	for(QWidget* w :
	    {(QWidget*)resolutionGroupContents, (QWidget*)renderGroupContents, (QWidget*)gpuAccelerationCheckBox,
	     (QWidget*)GPUSelectionComboBox, (QWidget*)workingMasterCheckBox})
		w->setEnabled(true);
	progressBar->reset();
	// The view shows the film as the render left it: the core still serves after a stop or a halt.
	if(serving && interface->getNumSamples() != 0)
	{
		// The picture arrives later as TONE_MAPPING_DONE and is copied by timerEvent, which drains
		// messages in the Idle state as well.
		interface->toneMap();
		if(updating_image_frame)
			updating_image_frame->show();
	}
	else if(updating_image_frame)
		updating_image_frame->hide();
}

void MainWindow::pauseRendering()
{
	if(interface && render_state == Rendering)
	{
		interface->pauseRendering();
		render_state = Paused;
	}
	actionRender->setEnabled(true);
	actionPause->setEnabled(false);
}

void MainWindow::resumeRendering()
{
	if(interface && render_state == Paused)
	{
		interface->resumeRendering();
		render_state = Rendering;
	}
	actionRender->setEnabled(false);
	actionPause->setEnabled(true);
}

void MainWindow::on_actionStop_triggered()
{
	stopRendering();
}
void MainWindow::on_actionPause_triggered()
{
	pauseRendering();
}

void MainWindow::on_actionNetwork_Render_triggered()
{
	if(!interface)
		return;
	if(actionNetwork_Render->isChecked())
		interface->enableNetworkRendering();
	else
		interface->disableNetworkRendering();
}

void MainWindow::on_actionRender_triggered()
{
	if(render_state == Paused)
		resumeRendering();
	else
		startRendering("");
}

// Collects the panel values and stored options as a run of XML elements without a root, which
// buildRenderArgs passes in --settings. The two mode flags come from the selector: index 3 sets
// bidirectional and metropolis, index 1 the first, index 2 the second, index 0 neither.
std::string MainWindow::buildRenderSettingsFragment() const
{
	auto elem = [](const std::string& name, const std::string& text)
	{ return "<" + name + ">" + text + "</" + name + ">"; };
	const int mode = rendererSettingsMode->currentIndex();
	const bool gpu = gpuAccelerationCheckBox->isChecked();
	std::string s;
	s += elem("width", intToString(rendererSettingsWidth->value()));
	s += elem("height", intToString(rendererSettingsHeight->value()));
	s += elem("super_sample_factor", intToString(SSFSpinBox->value()));
	s += elem("image_save_period", doubleToString(settings->value("image_save_period", 0.0).toDouble(), 5));
	s += elem("save_tvi", boolToString(settingBool(settings, "save_tvi")));
	s += elem("info_overlay", boolToString(settingBool(settings, "info_overlay")));
	s += elem("watermark", boolToString(settingBool(settings, "watermark")));
	s += elem("gpu", boolToString(gpu));
	s += elem("bidirectional", boolToString(mode == 1 || mode == 3));
	s += elem("metropolis", boolToString(mode == 2 || mode == 3));
	s += elem("halt_samples_per_pixel", intToString(numHaltSpp->value()));
	s += elem("halt_time", intToString(numHaltTime->value()));
	const int device = GPUSelectionComboBox->currentIndex();
	if(gpu && device >= 0 && device < (int)gpu_devices.size())
		s += elem("gpu_device_number", intToString(gpu_devices[device].device_number));
	return s;
}

// Builds the argument list for one render from a copy of the program's own arguments. Order
// matters at the end: the unnamed argument is taken from the front before the window's scene path
// goes in there, so that the core gets one scene, the file the window has open.
std::vector<std::string> MainWindow::buildRenderArgs(const std::string& fragment, const std::string& resume_path) const
{
	ArgumentParser a = args;
	// These options name output files and the image to resume. Left in for another scene, they
	// would make its render write over the pictures of the command line's scene.
	if(!isCommandLineScene(opened_path))
		for(const char* option : {"-o", "-tvio", "-uexro", "-texro", "-r"})
			a.removeArg(option);
	a.appendToOrCreateArg("--settings", fragment);
	if(!resume_path.empty())
		a.setStringArg("-r", resume_path);
	if(actionNetwork_Render->isChecked())
		a.setStringArg("-n", workingMasterCheckBox->isChecked() ? "wm" : "m");
	else
		a.removeArg("-n");
	std::vector<std::string> v = a.getArgs();
	// The unnamed argument (first when present) becomes the window's scene path.
	if(!a.getUnnamedArg().empty())
		v.erase(v.begin());
	if(!scene_path.empty())
		v.insert(v.begin(), scene_path);
	return v;
}

// Starts a new core for the open scene, resuming from the image at resume_path unless that is
// empty. The order of calls matters: executeCommand makes the core thread, and commands posted
// before it are dropped; the imaging state has to follow buildScene, and startRendering comes
// last. A return after an error leaves render_state and the buttons as they were.
void MainWindow::startRendering(const std::string& resume_path)
{
	releaseInterface();
	if(client_table_model)
		client_table_model->clear();
	// A null second argument asks for the locale without changing it. initialize() has set it, but
	// it belongs to the whole process, so other code may have changed it since.
	const char* loc = std::setlocale(LC_ALL, nullptr);
	if(!loc || std::strcmp(loc, "C") != 0)
		std::setlocale(LC_ALL, "C");

	const std::string fragment = buildRenderSettingsFragment();
	// The figures of the status line are this render's from now on.
	status_suffix.clear();
	{
		TavrinInterfaceHandle fresh(GuiHooks::createInterface());
		interface.assign(fresh.get());
	}

	// Copies the text first, since the string may be destroyed here. A TavrinString starts with a
	// count of 0; raising and lowering it by one leaves it at 0, and then it is handed to its own
	// destroy function.
	auto lastError = [this]()
	{
		TavrinStringInterface* s = interface->getLastErrorDescription();
		const std::string text = s->getString();
		s->incrRefCount();
		s->decrRefCount();
		if(s->getRefCount() == 0)
			s->getDestroyInstanceProc()(s);
		return text;
	};

	if(interface->initialise(base_dir.c_str(), appdata_dir.c_str()) != 0)
	{
		QtUtils::showErrorMessageDialog(tr("Tavrin Initialisation failed: ") + QtUtils::toQString(lastError()),
		                                nullptr);
		return;
	}
	// argv owns the characters that cargs points to, so it has to live and stay unchanged until
	// executeCommand returns.
	const std::vector<std::string> argv = buildRenderArgs(fragment, resume_path);
	std::vector<const char*> cargs;
	for(const std::string& s : argv)
		cargs.push_back(s.c_str());
	if(interface->executeCommand(cargs.data(), (unsigned int)cargs.size()) != 0)
	{
		QtUtils::showErrorMessageDialog(lastError(), this);
		return;
	}
	interface->buildScene();
	// The new core starts from the scene file: the panels' imaging state replaces it, so that the
	// picture develops as the panels show (layer controls only once the scene has made them).
	sendImagingState(false);
	interface->startRendering();

	if(logo_item)
		logo_item->hide();
	if(caption_item)
		caption_item->hide();
	for(QWidget* w : {(QWidget*)zoomSlider, (QWidget*)zoomCombo, (QWidget*)zoomLabel, (QWidget*)ResetZoomButton})
		w->setEnabled(true);

	render_state = Rendering;
	actionRender->setEnabled(false);
	for(QAction* a : {actionPause, actionStop, actionSaveImage, actionUpdate_Image})
		a->setEnabled(true);
	// The size, mode and device controls are locked while a render runs, since their values have
	// already gone into the argument list; stopRendering unlocks them.
	for(QWidget* w :
	    {(QWidget*)resolutionGroupContents, (QWidget*)renderGroupContents, (QWidget*)gpuAccelerationCheckBox,
	     (QWidget*)GPUSelectionComboBox, (QWidget*)workingMasterCheckBox})
		w->setEnabled(false);
	progressBar->reset();
	// Automatic updates double refresh_period, so a new render has to begin again from the base
	// value.
	refresh_period = base_refresh_period;
}

// ---------------------------------------------------------------- message pump

void MainWindow::timerEvent()
{
	// A tick inside a modal dialog opened by an outer tick does nothing: the outer drain goes on
	// after the dialog, and the interface cannot be released under it.
	if(pump_depth > 0)
		return;
	// Paired with the decrement at the end; a return added between the two would stop the pump for
	// good.
	++pump_depth;

	if(interface)
	{
		if(render_state == Rendering)
		{
			// While there are no samples, the status line belongs to the log messages and the
			// progress bar to the PROGRESS messages, both handled in drainMessages.
			const uint64_t samples = interface->getNumSamples();
			if(samples != 0)
			{
				status_suffix = statusSuffix(true);
				// The bar shows the share of the refresh period that has passed: 2.5 s of 10 s
				// gives 25.
				progressBar->setValue((int)std::ceil(stopwatchElapsed() * 100.0 / refresh_period));
				statusText->setText(tr("Rendering") + "  |  " + status_suffix);
			}
			if(stopwatchElapsed() > refresh_period && samples != 0)
			{
				interface->toneMap();
				if(updating_image_frame)
					updating_image_frame->show();
				restartStopwatch();
				// Makes automatic pictures rarer as the render goes on: from a period of 10 s, the
				// waits are 10, 20 and then 40 s.
				refresh_period *= 2;
			}
		}
		else if(render_state == Paused)
			statusText->setText(tr("Paused"));

		// The flags are collected over the whole batch and acted on once afterwards, since closing
		// the scene releases the interface. A halt takes precedence over a picture or an error of
		// the same batch.
		bool halt = false, image_ready = false, stop = false;
		drainMessages(halt, image_ready, stop);

		if(halt)
		{
			stopRendering();
			if(close_on_halt)
			{
				closeScene();
				QCoreApplication::quit();
			}
		}
		else
		{
			if(image_ready || image_copy_pending)
			{
				// A copy that failed (the picture grew meanwhile) is tried again on the next tick.
				image_copy_pending = !copyTavrinImage();
				restartStopwatch();
				// After a stop the final film (with the last slave frames) has more samples than at the stop.
				if(render_state == Idle && interface->getNumSamples() != 0)
				{
					status_suffix = statusSuffix(false);
					statusText->setText(tr("Stopped.") + " | " + status_suffix);
				}
			}
			if(stop)
			{
				// stopRendering writes its own status line, so the reason for the failure has to
				// be set after it.
				stopRendering();
				showRenderFailure(render_error);
			}
		}
		showUnwrittenOutputs();
		// A picture asked of a core that has ended never comes.
		if(interface && updating_image_frame && !updating_image_frame->isHidden())
			coreServes();
	}

	// The menu is rebuilt here and not where the list changes: recentFileSlot runs on a menu
	// action, which clearing the menu would delete while its signal is still being handled.
	if(recent_menu_dirty)
	{
		buildRecentFileMenu();
		recent_menu_dirty = false;
	}
	--pump_depth;
}

// Text for the status line from the core's counters; interface must be set. The rate is cut to
// whole thousands: 3,000,000 samples in 2 s give 1500k samples/s.
QString MainWindow::statusSuffix(bool with_countdown) const
{
	const uint64_t samples = interface->getNumSamples();
	const double time = interface->getRenderTimeElapsed();
	QString suffix = tr("Time elapsed: ") + QtUtils::toQString(humanReadableDuration((int)time));
	if(with_countdown)
	{
		const double remaining = refresh_period - stopwatchElapsed();
		suffix += ", ";
		if(remaining >= 0)
			suffix += tr("next image update in") + " " + QtUtils::toQString(humanReadableDuration((int)remaining));
		else
			suffix += tr("Updating image.");
	}
	suffix += "  |  ";
	suffix += tr("Samples per pixel: ") + QtUtils::toQString(doubleToString(interface->getSamplesPerPixel(), 2)) + ", ";
	// A render time of 0 (a resumed image) gives no rate.
	const double rate = time > 0 ? (double)samples / time / 1000.0 : 0.0;
	suffix += QString::number((qint64)rate) + "k " + tr("samples") + "/s";
	return suffix;
}

// Takes the waiting messages, acts on them in the order they came and deletes them; interface must
// be set. Halt, picture and stop are only noted in the three flags, which timerEvent acts on.
void MainWindow::drainMessages(bool& halt, bool& image_ready, bool& stop)
{
	// The messages move out under one lock acquisition; they are acted on after the lock is
	// released, so no core thread waits while a dialog is open.
	std::vector<TavrinMessageInterface*> batch;
	interface->acquireMessageQueueLock();
	while(!interface->isMessageQueueEmpty())
		batch.push_back(interface->dequeueMessage());
	interface->releaseMessageQueueLock();

	for(TavrinMessageInterface* msg : batch)
	{
		std::unique_ptr<TavrinMessageInterface> owned(msg);
		if(!msg)
			continue;
		switch(msg->getType())
		{
		case TavrinMessageInterface::LOG:
		{
			const char* text = static_cast<TavrinLogMessageInterface*>(msg)->getMessage();
			// The pane is emptied by the message after the 5001st, so a long render does not make
			// it grow without end. The log file keeps the text.
			if(log_message_count > 5000)
			{
				renderProgressPlainTextEdit->clear();
				log_message_count = 0;
			}
			renderProgressPlainTextEdit->moveCursor(QTextCursor::End);
			renderProgressPlainTextEdit->insertPlainText(QtUtils::toQString(text));
			++log_message_count;
			logfile << text;
			logfile.flush();
			// "Note: -tvio <path> will not be written: save_tvi is off (...)."
			static const QRegularExpression unwritten("^Note: (-tvio|-uexro|-texro) .* will not be written: ");
			// Dropping the first 6 characters, "Note: ", leaves a text that starts with the
			// option's name, which showUnwrittenOutputs looks for.
			if(unwritten.match(QtUtils::toQString(text)).hasMatch())
				unwritten_outputs.push_back(std::string(text).substr(6));
			if(interface && interface->getNumSamples() == 0)
				statusText->setText(tr("Building scene | ") + QtUtils::toQString(text));
			break;
		}
		case TavrinMessageInterface::ERROR_MSG:
		{
			const std::string text = static_cast<TavrinErrorMessageInterface*>(msg)->getMessage();
			logfile << "Error: " << text << std::endl;
			// A requested save that failed is said on its own; the render goes on.
			std::string reason;
			if(std::deque<std::string>* pending = failedSave(text, reason))
			{
				// Answers are matched by order: the oldest waiting path is taken to be the one
				// that failed. A failure with no path waiting is still shown, as "the picture".
				const std::string path = pending->empty() ? std::string() : pending->front();
				if(!pending->empty())
					pending->pop_front();
				QtUtils::showErrorMessageDialog(
				    QtUtils::toQString("Could not save " +
				                       (path.empty() ? std::string("the picture") : "'" + path + "'") + ": " + reason),
				    this);
				break;
			}
			// A located error that names no file is in the scene file itself (an included file is named).
			const bool located = text.find("(In element '") != std::string::npos;
			showSceneErrorDialog(located && text.find("(In file '") == std::string::npos && !scene_path.empty()
			                         ? text + " (In file '" + scene_path + "')"
			                         : text);
			render_error = text;
			stop = true;
			break;
		}
		case TavrinMessageInterface::TONE_MAPPING_DONE:
			image_ready = true;
			break;
		case TavrinMessageInterface::GUI_SETTINGS:
			processGUISettingsXML(static_cast<TavrinGUISettingsMessageInterface*>(msg)->getXML());
			break;
		case TavrinMessageInterface::EVENT:
		{
			const TavrinEventMessageInterface::EventType event =
			    static_cast<TavrinEventMessageInterface*>(msg)->getEventType();
			if(event == TavrinEventMessageInterface::HALT)
				halt = true;
			std::deque<std::string>& saved =
			    event == TavrinEventMessageInterface::TVI_SAVED ? pending_tvi_saves : pending_exr_saves;
			// The reference above falls on the EXR list for HALT too, so the type is tested again
			// before a path is removed.
			if((event == TavrinEventMessageInterface::TVI_SAVED || event == TavrinEventMessageInterface::EXR_SAVED) &&
			   !saved.empty())
				saved.pop_front();
			break;
		}
		case TavrinMessageInterface::CLIENT_CONNECTED:
		{
			auto* m = static_cast<TavrinClientConnectedMessageInterface*>(msg);
			client_table_model->handleConnectedMessage(m->clientKey(), m->clientDescription(), m->samplesPerSec());
			break;
		}
		case TavrinMessageInterface::CLIENT_DISCONNECTED:
			client_table_model->handleDisconnectedMessage(
			    static_cast<TavrinClientDisconnectedMessageInterface*>(msg)->clientKey());
			break;
		case TavrinMessageInterface::PROGRESS:
			progressBar->setValue((int)(progressBar->maximum() *
			                            static_cast<TavrinProgressMessageInterface*>(msg)->getProgressFraction()));
			break;
		case TavrinMessageInterface::TRACE_RAY_DONE:
			cameraControls->targetDistanceSpin->setValue(
			    static_cast<TavrinTraceRayDoneMessageInterface*>(msg)->getDistance());
			break;
		case TavrinMessageInterface::SCENE_INFO:
		{
			auto* m = static_cast<TavrinSceneInfoMessageInterface*>(msg);
			sceneInfoLabel->setText("Layers: " + QString::number(m->getNumLayers()) + "\n" +
			                        "Objects: " + QString::number(m->getNumObjects()) + "\n" +
			                        "Dynamic Objects: " + QString::number(m->getNumDynamicObjects()) + "\n" +
			                        "Triangles: " + QString::number(m->getTotalNumTriangles()) + "\n" +
			                        "Unique Triangles: " + QString::number(m->getNumUniqueTriangles()));
			break;
		}
		default:
			break;
		}
	}
}

// Tells a failed save from other errors by how the text starts. Returns the list of waiting paths
// for that kind of file and puts the rest of the text into reason; for other errors it returns
// null and leaves reason alone. "Failed to save EXR: disk full" gives the reason "disk full".
std::deque<std::string>* MainWindow::failedSave(const std::string& error, std::string& reason)
{
	// The core's answers to a save it was asked for.
	static const std::string tvi = "Failed to save TVI: ", exr = "Failed to save EXR: ";
	if(error.rfind(tvi, 0) == 0)
	{
		reason = error.substr(tvi.size());
		return &pending_tvi_saves;
	}
	if(error.rfind(exr, 0) == 0)
	{
		reason = error.substr(exr.size());
		return &pending_exr_saves;
	}
	return nullptr;
}

// Runs after stopRendering and replaces its status line. With samples in the film only the text
// changes; without them the picture actions are switched off, the logo comes back if no picture
// was shown, and the file leaves the recent list.
void MainWindow::showRenderFailure(const std::string& error)
{
	// The first line of the message; the dialog has shown it whole.
	const QString what = QtUtils::withoutClassNames(QtUtils::toQString(error)).trimmed().section('\n', 0, 0);
	if(interface && interface->getNumSamples() != 0)
	{
		statusText->setText(tr("Stopped by an error: ") + what + " | " + status_suffix);
		return;
	}
	// Nothing was rendered: no figures, no picture to develop or save, and the scene is no recent one.
	statusText->setText(tr("The scene failed to render: ") + what);
	for(QAction* a : {actionSaveImage, actionUpdate_Image})
		a->setEnabled(false);
	if(picture_item && picture_item->pixmap().isNull())
		for(QGraphicsItem* item : {(QGraphicsItem*)logo_item, (QGraphicsItem*)caption_item})
			if(item)
				item->show();
	if(!opened_path.empty())
		removeFileNameFromRecentFilesList(QtUtils::toQString(opened_path));
}

// Gathers the notes collected so far into a single box. The list is emptied before the box opens,
// so a note is shown once.
void MainWindow::showUnwrittenOutputs()
{
	if(unwritten_outputs.empty())
		return;
	QString text;
	for(const std::string& note : unwritten_outputs)
	{
		QString line = QtUtils::toQString(note).trimmed();
		// The window sends save_tvi from its options, which win over the scene and --settings.
		if(line.startsWith("-tvio "))
			line.replace(QRegularExpression("\\(turn it on with .*\\)\\.?$"),
			             tr("(turn on \"Save Tavrin Image (TVI)\" in the options)."));
		text += (text.isEmpty() ? "" : "\n") + line;
	}
	unwritten_outputs.clear();
	QMessageBox box(this);
	box.setIcon(QMessageBox::Warning);
	box.setWindowTitle(tr("Pictures not written"));
	box.setText(text);
	QtUtils::runDialog(box);
}

// Fetches the developed picture and shows it in the view and the histogram. False asks timerEvent
// to try again on the next tick; with no interface there is nothing to try again, hence true.
bool MainWindow::copyTavrinImage()
{
	if(!interface)
		return true;
	const uint32_t w = interface->getBufferWidth();
	const uint32_t h = interface->getBufferHeight();
	// Three bytes a pixel. w is widened to size_t first, so that the product is not computed in 32
	// bits; 1920 x 1200 needs 6,912,000 bytes.
	std::vector<unsigned char> bytes((size_t)w * h * 3);
	// The core may have enlarged the picture since the size was read: keep the old one, retry next tick.
	if(interface->copyBuffer(bytes.data(), bytes.size()) != 0)
		return false;
	const QImage image = imageFromRGB(bytes.data(), w, h);
	histogramWidget->update(bytes.data(), (unsigned int)bytes.size());
	if(picture_item)
		picture_item->setPixmap(QPixmap::fromImage(image));
	graphicsView->show();
	if(updating_image_frame)
		updating_image_frame->hide();
	return true;
}

// Turns packed RGB bytes, without padding between rows, into a 32-bit image that owns its pixels.
// In a picture 4 pixels wide, the pixel at x = 3, y = 2 starts at byte 2 * 4 * 3 + 3 * 3 = 33.
QImage MainWindow::imageFromRGB(const unsigned char* rgb, uint32_t w, uint32_t h)
{
	QImage image((int)w, (int)h, QImage::Format_RGB32);
	for(uint32_t y = 0; y < h; ++y)
	{
		QRgb* line = reinterpret_cast<QRgb*>(image.scanLine((int)y));
		const unsigned char* src = rgb + (size_t)y * w * 3;
		for(uint32_t x = 0; x < w; ++x)
			line[x] = qRgb(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
	}
	return image;
}

// ---------------------------------------------------------------- closing and events

namespace
{
bool askQuestion(QWidget* parent, const std::string& base_dir, const QString& text, const QString& informative)
{
	QMessageBox box(parent);
	box.setWindowModality(Qt::WindowModal);
	box.setWindowTitle(default_window_title);
	box.setText(text + QString(18, ' '));
	box.setInformativeText(informative);
	box.setStandardButtons(QMessageBox::Close | QMessageBox::Cancel);
	box.setDefaultButton(QMessageBox::Close);
	const QPixmap icon(QtUtils::toQString(FileUtils::join(base_dir, "icons/TavrinLogo.png")));
	if(!icon.isNull())
		box.setIconPixmap(icon.scaledToWidth(64, Qt::SmoothTransformation));
	return QtUtils::runDialog(box) == QMessageBox::Close;
}
} // namespace

// Asks only while a render is running and the option is on; otherwise quitting is allowed at once.
// On a yes it closes the scene itself, whereas askUserForCloseScene leaves that to its caller.
bool MainWindow::askUserForQuit()
{
	if(!settings->value("ask_on_quit", false).toBool() || render_state != Rendering)
		return true;
	if(askQuestion(this, base_dir, tr("Do you want to close Tavrin?"),
	               "Closing Tavrin will terminate the current render."))
	{
		closeScene();
		return true;
	}
	return false;
}

bool MainWindow::askUserForCloseScene()
{
	if(!settings->value("ask_on_scene_close", false).toBool() || render_state != Rendering)
		return true;
	return askQuestion(this, base_dir, tr("Do you want to close this scene?"),
	                   "Closing this scene will terminate the current render.");
}

// Brings the window back to the state without a scene. stopRendering comes first because it still
// needs the interface; the picture it may ask for is given up when releaseInterface follows, which
// is why the updating frame is hidden again here. initialize() calls this before the graphics
// items exist, hence the null tests.
void MainWindow::closeScene()
{
	stopRendering();
	releaseInterface();
	if(client_table_model)
		client_table_model->clear();
	scene_path.clear();
	setWindowTitle(default_window_title);
	for(QAction* a : {actionClose, actionRender, actionSaveImage, actionUpdate_Image, actionShow_Scene_File})
		a->setEnabled(false);
	statusText->setText(tr("No scene loaded."));
	settingsDockWidget->hide();
	flushLayerControlsAndLayout();
	if(picture_item)
		picture_item->setPixmap(QPixmap());
	histogramWidget->clear();
	if(updating_image_frame)
		updating_image_frame->hide();
	if(logo_item)
		logo_item->show();
	if(caption_item)
		caption_item->show();
	graphicsView->resetZoom();
	zoomSlider->setValue(0);
	for(QWidget* w : {(QWidget*)zoomSlider, (QWidget*)zoomCombo, (QWidget*)zoomLabel, (QWidget*)ResetZoomButton})
		w->setEnabled(false);
	updateGraphics();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
	if(askUserForQuit())
		event->accept();
	else
		event->ignore();
}

void MainWindow::on_actionExit_triggered()
{
	if(askUserForQuit())
		QCoreApplication::quit();
}

void MainWindow::on_actionClose_triggered()
{
	if(askUserForCloseScene())
		closeScene();
}

// FileOpen is the event by which Qt hands over a file that macOS asks the program to open. It is
// consumed even when the user decides to keep the current scene.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
	if(event->type() == QEvent::FileOpen)
	{
		if(mayReplaceScene())
			openScene(QtUtils::toTavString(static_cast<QFileOpenEvent*>(event)->file()));
		return true;
	}
	return QMainWindow::eventFilter(watched, event);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
	if(event->mimeData()->hasFormat("text/plain"))
		event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
	event->acceptProposedAction();
}

// ---------------------------------------------------------------- opening scenes, recent files

bool MainWindow::readScene(const std::string& path, std::string& scene_file, SceneSettings& scene)
{
	// Nothing of the open scene changes in this method: the results go into scene_file and scene,
	// and false means that an error has been shown and the open scene can stay.
	scene_file = path;
	if(hasExtension(path, "ptvs"))
	{
		std::string error;
		try
		{
			// A packed scene is unpacked into a new folder of its own, and the .tvs found there is
			// read in its place.
			const std::string unpack_dir = makeUnpackFolder();
			TavrinScenePacker::unpack(path, unpack_dir);
			scene_file.clear();
			// The last top-level scene file in listing order; included files (root scenedata) never qualify.
			for(const std::string& name : FileUtils::getFilesInDir(unpack_dir))
				if(hasExtension(name, "tvs"))
					try
					{
						const std::string candidate = FileUtils::join(unpack_dir, name);
						TavrinXMLDoc doc(candidate);
						doc.getRootElement("scene");
						scene_file = candidate;
					}
					catch(TavrinXMLDocExcep&)
					{
					}
			if(scene_file.empty())
				error =
				    "Failed to find .tvs file with root <scene> element in packed Tavrin scene file '" + path + "'.";
		}
		catch(FileUtils::FileUtilsExcep& e)
		{
			error = "File error: " + e.what();
		}
		catch(TavrinScenePackerExcep& e)
		{
			error = "Unpack error: " + e.what();
		}
		if(!error.empty())
		{
			QtUtils::showErrorMessageDialog(error, nullptr);
			return false;
		}
	}

	// The ini file first, then the scene over it; a scene with any setting that cannot be read is not taken.
	scene = SceneSettings();
	try
	{
		TavrinXMLDoc doc(FileUtils::join(base_dir, "inifile.xml"));
		if(const TiXmlElement* rs = doc.getRootElement("config")->FirstChildElement("renderer_settings"))
		{
			// Read into a separate object first: if a value cannot be read, the exception leaves
			// scene at its defaults instead of half filled. The error is shown, and the scene file
			// is read all the same.
			SceneSettings ini;
			ini.readRendererSettings(*rs);
			scene = ini;
		}
	}
	catch(TavrinXMLDocExcep& e)
	{
		showSceneErrorDialog(e.what());
	}
	catch(Tavrin::TavrinSceneParseUtilsExcep& e)
	{
		showSceneErrorDialog(e.what());
	}
	try
	{
		scene.readSceneFile(scene_file, false);
	}
	catch(Tavrin::Exception& e)
	{
		showSceneErrorDialog(e.what());
		return false;
	}
	return true;
}

// Reading and taking are separate steps, so that a file that cannot be read leaves the open scene
// and its render untouched.
bool MainWindow::openScene(const std::string& path)
{
	std::string scene_file;
	SceneSettings scene;
	if(!readScene(path, scene_file, scene))
		return false;
	takeScene(path, scene_file, scene);
	return true;
}

// Makes a scene that readScene has accepted the open one. Fields are put back to their defaults
// before applySceneSettings, because that method changes a field only where the scene has a value;
// without the reset, values of the previous scene would show through.
void MainWindow::takeScene(const std::string& path, const std::string& scene_file, const SceneSettings& scene)
{
	// The new scene replaces the open one and ends its render (the caller has asked the user).
	if(interface || !scene_path.empty())
		closeScene();
	lockAspectCheckBox->setChecked(false);
	renderProgressPlainTextEdit->clear();
	log_message_count = 0;
	// applySceneSettings falls back to these three when the scene says nothing: bi-directional
	// without metropolis, which is mode 1, and no closing on halt.
	metropolis = false;
	bidirectional = true;
	close_on_halt = false;
	// The new scene's own tone mapping is read with its settings; its light layers arrive with its
	// first render. No edit of the previous scene is sent to it.
	flushLayerControlsAndLayout();
	delete current_tonemapping;
	current_tonemapping = nullptr;
	reset_tonemapping = Gui::Tonemapping();
	applySceneSettings(scene);

	// The command line's outputs are its scene's: once another scene is opened they are no one's.
	if(!isCommandLineScene(path))
		command_line_scene_closed = true;
	// scene_path is the file that is rendered, opened_path the one that was asked for; they differ
	// for a .ptvs, whose scene file lies in the unpack folder.
	scene_path = scene_file;
	opened_path = path;
	setWindowTitle(QtUtils::toQString(FileUtils::getFilename(path)) + " - " + default_window_title);
	addFileNameToRecentFilesList(QtUtils::toQString(path));
	for(QAction* a : {actionClose, actionRender, actionShow_Scene_File})
		a->setEnabled(true);
	statusText->setText(tr("Loaded ") + QtUtils::toQString(path));
	metadataLabel->setText(QtUtils::toQString("Author: " + meta_author + "\n" + "Created Date: " + meta_created_date +
	                                          "\n" + "Description: " + meta_description + "\n" +
	                                          "Exporter: " + meta_exporter));
	setWheelFiltering(this);
	settingsDockWidget->show();
	render_mode_index = bidirectional ? (metropolis ? 3 : 1) : (metropolis ? 2 : 0);
	rendererSettingsMode->setCurrentIndex(render_mode_index);
	if(gpuAccelerationCheckBox->isChecked())
		rendererSettingsMode->setCurrentIndex(0);
	try
	{
		// The whole-number boxes hold at most INT_MAX; any value of 0 or below means no halt.
		auto box = [](double v) { return (int)std::clamp(v, -1.0, (double)INT_MAX); };
		// The command line's halt limits come after the scene's and so win over them. In the box
		// 1e12 becomes 2147483647, -50 becomes -1 and 2.7 is cut to 2.
		if(args.isArgPresent("-halt"))
			numHaltTime->setValue(box(args.getArgDoubleValue("-halt", 0)));
		if(args.isArgPresent("-haltspp"))
			numHaltSpp->setValue(box(args.getArgDoubleValue("-haltspp", 0)));
	}
	catch(ArgumentParserExcep&)
	{
		// Options of another value type leave the panel as the scene set it.
	}
	RendererSettingsPage->setEnabled(true);
	scene_settings_applied = false;
}

// Copies the values the scene gives into the panels and leaves the others alone. The resolution
// goes by signal, so that resolutionChangedSlot updates the size boxes, the preset box and the
// megapixel label together.
void MainWindow::applySceneSettings(const SceneSettings& s)
{
	if(s.resolution)
		emit resolutionChanged(s.resolution->first, s.resolution->second);
	if(s.super_sample_factor)
		SSFSpinBox->setValue(*s.super_sample_factor);
	if(s.aperture_diffraction)
		apertureDiffractionCheckBox->setChecked(*s.aperture_diffraction);
	// The program's options that a scene sets for good.
	for(const auto& [key, value] : {std::pair<const char*, const std::optional<bool>&>{"info_overlay", s.info_overlay},
	                                {"watermark", s.watermark},
	                                {"save_tvi", s.save_tvi}})
		if(value)
			settings->setValue(key, *value);
	if(s.image_save_period)
		settings->setValue("image_save_period", *s.image_save_period);
	metropolis = s.metropolis.value_or(metropolis);
	bidirectional = s.bidirectional.value_or(bidirectional);
	if(s.halt_samples_per_pixel)
		numHaltSpp->setValue(*s.halt_samples_per_pixel);
	if(s.halt_time)
		numHaltTime->setValue(*s.halt_time);
	close_on_halt = s.close_on_halt.value_or(close_on_halt);
	if(s.camera)
	{
		const QSignalBlocker block(cameraControls);
		cameraControls->setCameraElementValues(*s.camera);
	}
	if(s.white_point)
	{
		if(s.white_balance)
			default_white_balance = *s.white_balance;
		default_whitepoint_x = s.white_point->first;
		default_whitepoint_y = s.white_point->second;
		whitepoint_x_spin->setValue(default_whitepoint_x);
		whitepoint_y_spin->setValue(default_whitepoint_y);
		WhiteBalanceComboBox->setCurrentIndex(WhiteBalanceComboBox->findData(
		    QtUtils::toQString(default_white_balance), Qt::DisplayRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
	}
	// The scene's tone mapping shows from the moment it opens (the last one read wins, as in the core).
	if(s.tonemapping)
		showTonemapping(*s.tonemapping);
	meta_exporter = s.exporter;
	meta_created_date = s.created_date;
	meta_author = s.author;
	meta_description = s.description;
}

bool MainWindow::isCommandLineScene(const std::string& path) const
{
	const std::string& named = args.getUnnamedArg();
	return !command_line_scene_closed && !named.empty() && !path.empty() &&
	       absolutePathFrom(start_dir, named) == absolutePathFrom(start_dir, path);
}

bool MainWindow::mayReplaceScene()
{
	return scene_path.empty() || askUserForCloseScene();
}

void MainWindow::on_actionOpen_triggered()
{
	// The open scene is closed only once another has been chosen and has opened.
	if(!mayReplaceScene())
		return;
	const QString path =
	    GuiHooks::getOpenFileName(this, tr("Open scene file..."), dialogFolder("mainwindow/lastTVSOpenedDir"),
	                              tr("Tavrin scene files (*.tvs *.ptvs)"));
	if(path.isEmpty())
		return;
	settings->setValue("mainwindow/lastTVSOpenedDir",
	                   QtUtils::toQString(FileUtils::getDirectory(QtUtils::toTavString(path))));
	openScene(QtUtils::toTavString(path));
}

void MainWindow::recentFileSlot()
{
	QAction* action = qobject_cast<QAction*>(sender());
	if(!action || !mayReplaceScene())
		return;
	const QString path = action->text();
	// An entry whose file is gone is said once and leaves the list.
	if(!openScene(QtUtils::toTavString(path)) && !QFileInfo::exists(path))
		removeFileNameFromRecentFilesList(path);
}

// Puts the path at the top and keeps ten. removeDuplicates keeps the first of equal entries, so
// opening a again with the list b, a gives a, b, a and then a, b.
void MainWindow::addFileNameToRecentFilesList(const QString& path)
{
	QStringList list = settings->value(RECENT_FILES_SETTINGS_KEY).toStringList();
	list.prepend(QtUtils::toQString(FileUtils::toPlatformSlashes(QtUtils::toTavString(path))));
	list.removeDuplicates();
	while(list.size() > 10)
		list.removeLast();
	settings->setValue(RECENT_FILES_SETTINGS_KEY, list);
	recent_menu_dirty = true;
}

void MainWindow::removeFileNameFromRecentFilesList(const QString& path)
{
	QStringList list = settings->value(RECENT_FILES_SETTINGS_KEY).toStringList();
	// The path is put into the same slash form as when it was added; otherwise it might not match
	// the stored entry.
	if(list.removeAll(QtUtils::toQString(FileUtils::toPlatformSlashes(QtUtils::toTavString(path)))) == 0)
		return;
	settings->setValue(RECENT_FILES_SETTINGS_KEY, list);
	recent_menu_dirty = true;
}

void MainWindow::buildRecentFileMenu()
{
	menuRecent_Scenes->clear();
	if(settings->contains(RECENT_FILES_SETTINGS_KEY))
		for(const QString& path : settings->value(RECENT_FILES_SETTINGS_KEY).toStringList())
		{
			QAction* a = menuRecent_Scenes->addAction(path);
			connect(a, &QAction::triggered, this, &MainWindow::recentFileSlot);
		}
	menuRecent_Scenes->setEnabled(!menuRecent_Scenes->isEmpty());
}

void MainWindow::on_actionResume_Render_from_TVI_triggered()
{
	if(!mayReplaceScene())
		return;
	const QString scene =
	    GuiHooks::getOpenFileName(this, tr("Open Tavrin Scene file..."), dialogFolder("mainwindow/lastTVSOpenedDir"),
	                              tr("Tavrin scene files (*.tvs)"));
	if(scene.isEmpty())
		return;
	settings->setValue("mainwindow/lastTVSOpenedDir",
	                   QtUtils::toQString(FileUtils::getDirectory(QtUtils::toTavString(scene))));
	const QString tvi =
	    GuiHooks::getOpenFileName(this, tr("Open Tavrin Image file..."), dialogFolder("mainwindow/lastTVIOpenedDir"),
	                              tr("Tavrin Image files (*.tvi)"));
	if(tvi.isEmpty())
		return;
	settings->setValue("mainwindow/lastTVIOpenedDir",
	                   QtUtils::toQString(FileUtils::getDirectory(QtUtils::toTavString(tvi))));
	// The image is checked against the chosen scene before the open scene is closed.
	const std::string path = QtUtils::toTavString(scene), tvi_path = QtUtils::toTavString(tvi);
	std::string scene_file;
	SceneSettings chosen;
	if(!readScene(path, scene_file, chosen))
		return;
	const std::string problem = resumeProblem(tvi_path, chosen);
	if(!problem.empty())
	{
		QtUtils::showErrorMessageDialog(problem, this);
		return;
	}
	takeScene(path, scene_file, chosen);
	startRendering(tvi_path);
}

// Returns an empty text when the image fits the scene, otherwise the message for the user. The
// expected film is worked out as it will be once the scene is taken: a 640x480 picture at factor 2
// needs 2 * 648 by 2 * 488, that is 1296 x 976.
std::string MainWindow::resumeProblem(const std::string& tvi_path, const SceneSettings& scene) const
{
	TavrinImage::Header h;
	try
	{
		h = TavrinImage::readHeader(tvi_path);
	}
	catch(TavrinImageExcep& e)
	{
		return "Cannot resume from '" + tvi_path + "': " + e.what();
	}
	// The picture the render will have: the panels as the scene sets them.
	auto panel = [](const QSpinBox* box, std::optional<int> v)
	{ return v ? std::clamp(*v, box->minimum(), box->maximum()) : box->value(); };
	// The limits of the box are applied to the scene's value, as setValue will do later, so the
	// comparison uses the size the panel will really hold.
	const int w =
	    panel(rendererSettingsWidth, scene.resolution ? std::optional<int>(scene.resolution->first) : std::nullopt);
	const int ht =
	    panel(rendererSettingsHeight, scene.resolution ? std::optional<int>(scene.resolution->second) : std::nullopt);
	const int factor = panel(SSFSpinBox, scene.super_sample_factor);
	// The film is the picture super-sampled, with a margin of 4 film pixels a factor on each side.
	if((int64_t)h.width == (int64_t)factor * (w + 8) && (int64_t)h.height == (int64_t)factor * (ht + 8))
		return "";
	const int64_t f = h.super_sample_factor;
	// Turns the film size back into a picture size for the message where that works: 1296 x 976 at
	// factor 2 gives 1296 / 2 - 8 = 640 and 976 / 2 - 8 = 480. A size that the factor does not
	// divide, or that leaves nothing beside the margin, is told as plain film pixels.
	const bool whole = f >= 1 && h.width % f == 0 && h.height % f == 0 && h.width / f > 8 && h.height / f > 8;
	const std::string held =
	    whole ? toString((uint64_t)(h.width / f - 8)) + "x" + toString((uint64_t)(h.height / f - 8)) + " picture" +
	                (f != factor ? " at super-sampling " + toString((uint64_t)f) : "")
	          : "film of " + toString((uint64_t)h.width) + "x" + toString((uint64_t)h.height) + " pixels";
	return "Cannot resume from '" + tvi_path + "': it holds a " + held + ", but the scene renders " + intToString(w) +
	       "x" + intToString(ht) + (!whole || f != factor ? " at super-sampling " + intToString(factor) : "") + ".";
}

// ---------------------------------------------------------------- settings from the core

void MainWindow::processGUISettingsXML(const std::string& xml)
{
	// Once a document has been applied to a scene, later ones are ignored: they would delete the
	// layer controls together with the edits the user has made in them.
	if(scene_settings_applied)
		return;
	using Tavrin::TavrinSceneParseUtils;
	TiXmlDocument doc;
	doc.Parse(xml.c_str());
	if(doc.Error() || !doc.RootElement())
		return;
	try
	{
		const TiXmlElement& root = *doc.RootElement();
		rendererSettingsWidth->setValue(TavrinSceneParseUtils::parseInt(
		    TavrinSceneParseUtils::getChildElement(root, "renderer_settings"), "width"));
		rendererSettingsHeight->setValue(TavrinSceneParseUtils::parseInt(
		    TavrinSceneParseUtils::getChildElement(root, "renderer_settings"), "height"));
		apertureDiffractionCheckBox->setChecked(TavrinSceneParseUtils::parseBool(
		    TavrinSceneParseUtils::getChildElement(root, "renderer_settings"), "aperture_diffraction"));

		// The scene's own tone mapping, with the user's edits, is kept when the window read it at open.
		if(!current_tonemapping)
			showTonemapping(Gui::Tonemapping(TavrinSceneParseUtils::getChildElement(root, "tonemapping")));
		flushLayerControlsAndLayout();

		const TiXmlElement& lcs = TavrinSceneParseUtils::getChildElement(root, "layer_controls");
		for(const TiXmlElement* lc = lcs.FirstChildElement("layer_control"); lc;
		    lc = lc->NextSiblingElement("layer_control"))
		{
			auto* control = new LayerControl(layerScrollAreaWidgetContents);
			// The list keeps the order of the document, and sendImagingState sends the layers back
			// in this order.
			layer_controls.push_back(control);
			control->minimizeButton->setText(QtUtils::toQString(TavrinSceneParseUtils::parseString(*lc, "name")));
			connect(control->enabled_checkbox, &QCheckBox::stateChanged, this, &MainWindow::tonemappingChanged);
			for(QDoubleSpinBox* spin : {control->master_gain_spinbox, control->X_gain_spinbox, control->Y_gain_spinbox,
			                            control->Z_gain_spinbox, control->temp_gain_spinbox, control->temp_spinbox})
				connect(spin, &QDoubleSpinBox::valueChanged, this, &MainWindow::tonemappingChanged);
			for(QSlider* slider : {control->master_gain_slider, control->X_gain_slider, control->Y_gain_slider,
			                       control->Z_gain_slider, control->temp_gain_slider, control->temp_slider})
				connect(slider, &QSlider::valueChanged, this, &MainWindow::tonemappingChanged);
			connect(control->LayerGroup, &QTabWidget::currentChanged, this, &MainWindow::tonemappingChanged);
			connect(control->rgb_reset_button, &QPushButton::clicked, this, &MainWindow::layerControlsReset);
			connect(control->bb_reset_button, &QPushButton::clicked, this, &MainWindow::layerControlsReset);
			layer_layout->addWidget(control, 0, Qt::AlignTop);
			setWheelFiltering(control);
		}
		// The stretching spacer takes the free height below, so the controls stay together at the
		// top.
		layer_layout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));
		// Set at the end, so that a document that throws on the way does not count and the next
		// one is tried.
		scene_settings_applied = true;
	}
	catch(Tavrin::TavrinSceneParseUtilsExcep&)
	{
		// A document the window cannot read leaves the panels as they are.
	}
}

// Shows a tone mapping in the panels and makes it both the current one and the one the reset
// buttons go back to. tm must not refer to *current_tonemapping, which is deleted before tm is
// copied.
void MainWindow::showTonemapping(const Gui::Tonemapping& tm)
{
	delete current_tonemapping;
	current_tonemapping = new Gui::Tonemapping(tm);
	reset_tonemapping = tm;

	// Signals are blocked so that filling the boxes is not taken for an edit: the slots would
	// write the boxes' rounded values back into current_tonemapping and schedule a picture. The
	// page of the selected method therefore has to be switched by hand.
	const QSignalBlocker b0(tonemappingSelector);
	if(tm.method == 0)
		tonemappingSelector->setCurrentIndex(0);
	else if(tm.method == 2)
		tonemappingSelector->setCurrentIndex(1);
	else if(tm.method == 1)
		tonemappingSelector->setCurrentIndex(2);
	stackedWidget_2->setCurrentIndex(tonemappingSelector->currentIndex());
	const QSignalBlocker b1(linearScale), b2(preScale), b3(postScale), b4(reinhardBurn), b5(evAdjust), b6(filmIso);
	linearScale->setValue(tm.scale);
	preScale->setValue(tm.pre_scale);
	postScale->setValue(tm.post_scale);
	reinhardBurn->setValue(tm.burn);
	evAdjust->setValue(tm.ev_adjust);
	filmIso->setValue(tm.film_iso);
	setCameraResponseComboBoxIndexForPath(tm.response_function_path);
}

// Deletes the controls, each after it has left the layout, and then the items that remain, such as
// the spacer. takeAt hands over ownership, hence the delete. The layout itself stays for the next
// scene.
void MainWindow::flushLayerControlsAndLayout()
{
	for(LayerControl* c : layer_controls)
	{
		if(layer_layout)
			layer_layout->removeWidget(c);
		delete c;
	}
	layer_controls.clear();
	if(layer_layout)
		while(QLayoutItem* item = layer_layout->takeAt(0))
			delete item;
}

void MainWindow::setCameraResponseComboBoxIndexForPath(const std::string& path)
{
	const QString name = QFileInfo(QtUtils::toQString(path)).completeBaseName();
	const int i = ResponseFunctionComboBox->findText(name);
	if(i >= 0)
	{
		const QSignalBlocker b(ResponseFunctionComboBox);
		ResponseFunctionComboBox->setCurrentIndex(i);
	}
}

// ---------------------------------------------------------------- saving scenes

void MainWindow::addRendererSettingElements(TiXmlElement& elem) const
{
	auto add = [&elem](const char* name, const std::string& text)
	{
		TiXmlElement child(name);
		child.InsertEndChild(TiXmlText(text.c_str()));
		elem.InsertEndChild(child);
	};
	add("aperture_diffraction", boolToString(apertureDiffractionCheckBox->isChecked()));
	add("width", intToString(rendererSettingsWidth->value()));
	add("height", intToString(rendererSettingsHeight->value()));
	add("super_sample_factor", intToString(SSFSpinBox->value()));
}

// Walks the scene document and writes the window's state into it: paths, tone mapping, renderer
// settings and white point. It changes the children of elem but does not remove elem itself, so
// the caller's loop can go on to the next sibling. The tonemapping and renderer_settings branches
// return early and do not visit what lies below them.
void MainWindow::processElement(TiXmlElement& elem, const std::string& scene_dir, bool& renderer_settings_found)
{
	// A path is rewritten only under these parents, so an element named path in another place
	// keeps its text.
	static const std::set<std::string> path_parents = {
	    "albedo_texture", "texture",      "bump_map", "exponent_map", "blend_map", "displacement_map",
	    "ies_profile",    "obstacle_map", "image",    "external",     "latlong",   "spherical"};
	const TiXmlNode* parent = elem.Parent();
	const std::string name = elem.ValueStr();
	// Include paths too: the saved file must find its includes from any folder.
	if(parent && parent->ToElement() &&
	   ((name == "path" && path_parents.count(parent->ValueStr())) ||
	    (name == "pathname" && parent->ValueStr() == "include")))
	{
		// A relative path counts from the old scene folder; joined with that folder, it still
		// leads to the same file when the copy is saved elsewhere.
		const std::string text = TinyXmlWrapper::readCombinedChildText(elem);
		elem.Clear();
		elem.InsertEndChild(TiXmlText(FileUtils::join(scene_dir, text).c_str()));
	}
	if(name == "tonemapping")
	{
		if(!current_tonemapping)
			return;
		TiXmlDocument doc;
		doc.Parse(current_tonemapping->toXMLString().c_str());
		if(doc.Error() || !doc.RootElement())
			throw Tavrin::Exception("Internal error while updating tonemapping.");
		elem.Clear();
		for(const TiXmlElement* c = doc.RootElement()->FirstChildElement(); c; c = c->NextSiblingElement())
			elem.InsertEndChild(*c);
		return;
	}
	if(name == "renderer_settings")
	{
		for(const char* n : {"aperture_diffraction", "width", "height", "super_sample_factor"})
			if(TiXmlElement* old = elem.FirstChildElement(n))
				elem.RemoveChild(old);
		addRendererSettingElements(elem);
		renderer_settings_found = true;
		return;
	}
	// white_balance is removed along with the old white_point, since the coordinates from the
	// panel take the place of both. This branch does not return: paths further down in the camera
	// still have to be rewritten.
	if(name == "camera")
	{
		for(const char* n : {"white_balance", "white_point"})
			if(TiXmlElement* old = elem.FirstChildElement(n))
				elem.RemoveChild(old);
		TiXmlElement x("x"), y("y"), cc("chromaticity_coordinates"), wp("white_point");
		x.InsertEndChild(TiXmlText(doubleToString(whitepoint_x_spin->value(), 5).c_str()));
		y.InsertEndChild(TiXmlText(doubleToString(whitepoint_y_spin->value(), 5).c_str()));
		cc.InsertEndChild(x);
		cc.InsertEndChild(y);
		wp.InsertEndChild(cc);
		elem.InsertEndChild(wp);
	}
	for(TiXmlElement* c = elem.FirstChildElement(); c; c = c->NextSiblingElement())
		processElement(*c, scene_dir, renderer_settings_found);
}

// Reads the scene file again, puts the window's values in and writes the result to path.
// scene_path and the title change after the save has succeeded, so a failure leaves the window on
// the old file. The two library exceptions are passed on as Tavrin::Exception, the type that
// on_actionSave_Scene_triggered catches.
void MainWindow::saveCurrentSceneToTVS(const std::string& path)
{
	try
	{
		TavrinXMLDoc doc(scene_path);
		TiXmlElement* root = doc.getRootElement("scene");
		// Set by processElement; a scene without renderer_settings gets the element added at the
		// end of the root.
		bool found = false;
		processElement(*root, FileUtils::getDirectory(scene_path), found);
		if(!found)
		{
			TiXmlElement rs("renderer_settings");
			addRendererSettingElements(rs);
			root->InsertEndChild(rs);
		}
		doc.saveDoc(path);
	}
	catch(TavrinXMLDocExcep& e)
	{
		throw Tavrin::Exception(e.what());
	}
	catch(FileUtils::FileUtilsExcep& e)
	{
		throw Tavrin::Exception("Error while copying file: " + e.what());
	}
	scene_path = path;
	setWindowTitle(QtUtils::toQString(FileUtils::getFilename(path)) + " - " + default_window_title);
}

void MainWindow::saveCurrentSceneToPTVS(const std::string& path)
{
	try
	{
		TavrinScenePacker::packScene(scene_path, path, true);
	}
	catch(TavrinScenePackerExcep& e)
	{
		throw Tavrin::Exception("Error while packing scene: " + e.what());
	}
}

// Creates a new folder under temp_dir, named after the current second. If the name is taken it
// tries _1, _2 and so on; an error other than an existing name throws, since another number would
// not help.
std::string MainWindow::makeUnpackFolder() const
{
	const std::string base = FileUtils::join(temp_dir, "tavrin_temp_dir_" + toString(getSecsSince1970()));
	for(unsigned int n = 0;; ++n)
	{
		const std::string dir = n == 0 ? base : base + "_" + toString(n);
		// mkdir fails on any existing name, so a folder is never shared, even between two windows.
		if(::mkdir(dir.c_str(), 0700) == 0)
			return dir;
		if(errno != EEXIST)
			throw FileUtils::FileUtilsExcep("Failed to create folder '" + dir + "': " + std::strerror(errno));
	}
}

// ---------------------------------------------------------------- packing and unpacking

void MainWindow::packFile(bool is_scene)
{
	const char* const input_key = is_scene ? "mainwindow/lastTVSOpenedDir" : "mainwindow/lastTVMOpenedDir";
	const char* const output_key = is_scene ? "mainwindow/lastPTVSSavedDir" : "mainwindow/lastPTVMSavedDir";
	const QString input = GuiHooks::getOpenFileName(
	    this, is_scene ? tr("Open scene file...") : tr("Open an Tavrin Material File"), dialogFolder(input_key),
	    is_scene ? tr("Tavrin scene files (*.tvs)") : tr("Tavrin Material files (*.tvm)"));
	if(input.isEmpty())
		return;
	const std::string in = QtUtils::toTavString(input);
	settings->setValue(input_key, QtUtils::toQString(FileUtils::getDirectory(in)));

	const std::string proposed =
	    FileUtils::join(QtUtils::toTavString(dialogFolder(output_key)), eatDotAndExtension(FileUtils::getFilename(in)));
	const QString output = GuiHooks::getSaveFileName(
	    this, tr("Save File"), QtUtils::toQString(proposed),
	    is_scene ? tr("Packed Tavrin Scene (*.ptvs)") : tr("Packed Tavrin Material (*.ptvm)"), nullptr);
	if(output.isEmpty())
		return;
	// A name without an extension gets the packed file's, which the unpacked scene is named after.
	const std::string out = withFilterExtension(QtUtils::toTavString(output), is_scene ? "(*.ptvs)" : "(*.ptvm)");
	settings->setValue(output_key, QtUtils::toQString(FileUtils::getDirectory(out)));

	try
	{
		TavrinScenePacker::packScene(in, out, is_scene);
	}
	catch(TavrinScenePackerExcep& e)
	{
		QtUtils::showErrorMessageDialog(
		    (is_scene ? tr("An error occurred while creating the packed Tavrin scene file: ")
		              : tr("An error occurred while creating the packed Tavrin material file: ")) +
		        QtUtils::toQString(e.what()),
		    this);
		return;
	}
	QMessageBox box(this);
	box.setText(is_scene ? tr("Packed Tavrin scene successfully saved.")
	                     : tr("Packed Tavrin material successfully saved."));
	QtUtils::runDialog(box);
}

void MainWindow::on_actionPack_Tavrin_Scene_triggered()
{
	packFile(true);
}

void MainWindow::on_actionPack_Tavrin_Material_triggered()
{
	packFile(false);
}

void MainWindow::on_actionUnpack_Tavrin_Scene_triggered()
{
	const QString input = GuiHooks::getOpenFileName(
	    this, tr("Open packed scene or material file..."), dialogFolder("mainwindow/lastPTVSOpenedDir"),
	    tr("Packed Tavrin scene files (*.ptvs);;Packed Tavrin material files (*.ptvm)"));
	if(input.isEmpty())
		return;
	const std::string in = QtUtils::toTavString(input);
	const std::string in_dir = FileUtils::getDirectory(in);
	settings->setValue("mainwindow/lastPTVSOpenedDir", QtUtils::toQString(in_dir));

	const QString folder =
	    GuiHooks::getExistingDirectory(this, tr("Please choose a directory to unpack to."), QtUtils::toQString(in_dir));
	if(folder.isEmpty())
		return;
	// room.ptvs is unpacked into a folder room below the chosen one: eatExtension leaves the dot,
	// and eatSuffix takes it away.
	const std::string target =
	    FileUtils::join(QtUtils::toTavString(folder), eatSuffix(eatExtension(FileUtils::getFilename(in)), "."));
	try
	{
		TavrinScenePacker::unpack(in, target);
	}
	catch(TavrinScenePackerExcep& e)
	{
		QtUtils::showErrorMessageDialog(tr("An error occurred while unpacking the packed Tavrin scene or material: ") +
		                                    QtUtils::toQString(e.what()),
		                                this);
		return;
	}
	QMessageBox box(this);
	box.setWindowTitle(tr("Unpacking successful."));
	box.setText(tr("Packed scene or material successfully unpacked to ") + "'" +
	            QtUtils::toQString(FileUtils::toPlatformSlashes(target)) + "'.");
	QtUtils::runDialog(box);
}

void MainWindow::on_actionSave_Scene_triggered()
{
	const QString proposed = scene_path.empty() ? QString() : QtUtils::toQString(eatExtension(scene_path) + "ptvs");
	QString filter = "Packed Tavrin Scene (*.ptvs)";
	const QString path = GuiHooks::getSaveFileName(this, tr("Save Scene"), proposed, filter, &filter);
	if(path.isEmpty())
		return;
	const std::string out = QtUtils::toTavString(path);
	try
	{
		// The extension of the returned name decides, not the filter: .tvs writes the scene file
		// alone, anything else a packed scene.
		if(toLowerCase(getExtension(out)) == "tvs")
			saveCurrentSceneToTVS(out);
		else
			saveCurrentSceneToPTVS(out);
	}
	catch(Tavrin::Exception& e)
	{
		QtUtils::showErrorMessageDialog(e.what(), this);
	}
}

// ---------------------------------------------------------------- scene error dialog, folders

QString MainWindow::sceneErrorHtml(const std::string& message) const
{
	// The user is told what is wrong, not which class of the program found it.
	const QString error = QtUtils::withoutClassNames(QtUtils::toQString(message));
	const QString version = QtUtils::toQString(tavrinVersionDescription());
	// No support address is configured in this build, so the dialog offers no mail link.
	QString html = "<p>" + tr("A problem occurred with the scene") + ":</p>";
	// Escaping comes before the line breaks are turned into tags; the other way round, the tags
	// would be escaped too and shown as text.
	html += "<p>" + error.toHtmlEscaped().replace("\n", "<br>") + "</p>";
	html += "<p>Tavrin version: " + version.toHtmlEscaped();
	// The scene's metadata, where it has any.
	for(const auto& [label, value] : {std::pair<const char*, const std::string&>{"Exporter", meta_exporter},
	                                  {"Author", meta_author},
	                                  {"Description", meta_description},
	                                  {"Date created", meta_created_date}})
		if(!value.empty())
			html += QString("<br/>") + label + ": " + QtUtils::toQString(value).toHtmlEscaped();
	return html + "</p>";
}

void MainWindow::showSceneErrorDialog(const std::string& message)
{
	ErrorDialog dialog(tr("A problem occurred with the scene") + ".", sceneErrorHtml(message));
	QtUtils::runDialog(dialog);
}

void MainWindow::revealInFileManager(const std::string& path)
{
	const std::string error = GuiHooks::reveal(path);
	if(!error.empty())
		QtUtils::showErrorMessageDialog(error, this);
}

void MainWindow::on_actionShow_Scene_File_triggered()
{
	if(!scene_path.empty())
		revealInFileManager(scene_path);
}

void MainWindow::on_actionShow_Render_Folder_triggered()
{
	revealInFileManager(FileUtils::join(appdata_dir, "renders"));
}

// ---------------------------------------------------------------- live imaging edits

void MainWindow::scheduleTonemap()
{
	// Starting a running single-shot timer begins the wait again, so dragging a slider gives one
	// picture, 200 ms after the last move. initialised keeps out the signals of the setup.
	if(initialised && interface && tonemapping_timer)
		tonemapping_timer->start(200);
}

void MainWindow::tonemappingTimerEvent()
{
	doTonemap();
}

// The panel state goes out before the toneMap request, so that the new picture is made with it.
void MainWindow::doTonemap()
{
	if(!coreServes())
		return;
	sendImagingState(true);
	interface->toneMap();
	if(updating_image_frame)
		updating_image_frame->show();
}

// Sends the white point, aperture diffraction, layer controls and tone mapping, each as its own
// XML element; interface must be set. with_empty_layers is false at the start of a render, when
// the layer controls may not exist yet; an empty list is then left out instead of being sent as an
// empty element.
void MainWindow::sendImagingState(bool with_empty_layers)
{
	const std::string wp =
	    "<white_point><chromaticity_coordinates><x>" + doubleToString(whitepoint_x_spin->value(), 5) + "</x><y>" +
	    doubleToString(whitepoint_y_spin->value(), 5) + "</y></chromaticity_coordinates></white_point>";
	interface->updateXMLElement(wp.c_str());
	const std::string ad = "<aperture_diffraction><enabled>" +
	                       std::string(boolToString(apertureDiffractionCheckBox->isChecked())) +
	                       "</enabled></aperture_diffraction>";
	interface->updateXMLElement(ad.c_str());
	if(with_empty_layers || !layer_controls.empty())
	{
		std::string lc = "<layer_controls>";
		for(LayerControl* c : layer_controls)
			lc += c->getXml();
		lc += "</layer_controls>";
		interface->updateXMLElement(lc.c_str());
	}
	if(current_tonemapping)
		interface->updateXMLElement(current_tonemapping->toXMLString().c_str());
}

void MainWindow::tonemappingChanged()
{
	scheduleTonemap();
}

// Both reset buttons of a layer lead here. The button that sent the signal is looked up among the
// controls, and the search ends at the first match.
void MainWindow::layerControlsReset()
{
	QObject* s = sender();
	for(LayerControl* c : layer_controls)
	{
		if(s == c->rgb_reset_button)
		{
			c->resetRGB();
			return;
		}
		if(s == c->bb_reset_button)
		{
			c->resetBlackbody();
			return;
		}
	}
}

void MainWindow::on_apertureDiffractionCheckBox_stateChanged(int)
{
	scheduleTonemap();
}

void MainWindow::on_tonemappingSelector_currentIndexChanged(int index)
{
	stackedWidget_2->setCurrentIndex(index);
	if(current_tonemapping)
	{
		// The inverse of the mapping in showTonemapping: index 1 gives method 2 and index 2 gives
		// method 1.
		static const int methods[] = {0, 2, 1};
		if(index >= 0 && index < 3)
			current_tonemapping->method = methods[index];
	}
	scheduleTonemap();
}

// Defines a slot that copies the box's value into one field of current_tonemapping and schedules a
// picture. The names follow Qt's on_object_signal form, by which slots are connected
// automatically, so they must match the object names in the form.
#define TONEMAP_FIELD_SLOT(slot, field)                                                                                \
	void MainWindow::slot(double v)                                                                                    \
	{                                                                                                                  \
		if(current_tonemapping)                                                                                        \
			current_tonemapping->field = (float)v;                                                                     \
		scheduleTonemap();                                                                                             \
	}
TONEMAP_FIELD_SLOT(on_linearScale_valueChanged, scale)
TONEMAP_FIELD_SLOT(on_preScale_valueChanged, pre_scale)
TONEMAP_FIELD_SLOT(on_postScale_valueChanged, post_scale)
TONEMAP_FIELD_SLOT(on_reinhardBurn_valueChanged, burn)
TONEMAP_FIELD_SLOT(on_evAdjust_valueChanged, ev_adjust)
TONEMAP_FIELD_SLOT(on_filmIso_valueChanged, film_iso)
#undef TONEMAP_FIELD_SLOT

void MainWindow::on_ResponseFunctionComboBox_currentIndexChanged(int)
{
	if(current_tonemapping)
		current_tonemapping->response_function_path =
		    "data/camera_response_functions/" + QtUtils::toTavString(ResponseFunctionComboBox->currentText()) + ".txt";
	scheduleTonemap();
}

void MainWindow::on_LinearToneMappingResetButton_clicked()
{
	// A changed value fires the box's slot, which writes the field and schedules the picture, so
	// nothing more is needed here.
	linearScale->setValue(reset_tonemapping.scale);
}

void MainWindow::on_ReinhardToneMappingResetButton_clicked()
{
	preScale->setValue(reset_tonemapping.pre_scale);
	postScale->setValue(reset_tonemapping.post_scale);
	reinhardBurn->setValue(reset_tonemapping.burn);
}

void MainWindow::on_CameraToneMappingResetButton_clicked()
{
	evAdjust->setValue(reset_tonemapping.ev_adjust);
	filmIso->setValue(reset_tonemapping.film_iso);
	setCameraResponseComboBoxIndexForPath(reset_tonemapping.response_function_path);
}

void MainWindow::on_whitepoint_x_spin_valueChanged(double)
{
	scheduleTonemap();
}
void MainWindow::on_whitepoint_y_spin_valueChanged(double)
{
	scheduleTonemap();
}

// Fills x and y from a named white balance. Their signals are blocked, and one call at the end
// schedules the picture; a name for which the converter throws leaves the boxes as they are.
void MainWindow::on_WhiteBalanceComboBox_currentIndexChanged(int index)
{
	if(index < 0)
		return;
	try
	{
		const Vec2<double> w = ColourSpaceConverter::getWhitepointForWhiteBalance(
		    QtUtils::toTavString(WhiteBalanceComboBox->itemText(index)));
		const QSignalBlocker bx(whitepoint_x_spin), by(whitepoint_y_spin);
		whitepoint_x_spin->setValue(w.x);
		whitepoint_y_spin->setValue(w.y);
	}
	catch(ColourSpaceConverterExcep&)
	{
	}
	scheduleTonemap();
}

void MainWindow::on_WhiteBalanceResetButton_clicked()
{
	// The combo box is blocked too: its slot would replace the stored white point by the one that
	// belongs to the name. With the signals off, the picture has to be scheduled by hand.
	const QSignalBlocker bx(whitepoint_x_spin), by(whitepoint_y_spin), bc(WhiteBalanceComboBox);
	whitepoint_x_spin->setValue(default_whitepoint_x);
	whitepoint_y_spin->setValue(default_whitepoint_y);
	WhiteBalanceComboBox->setCurrentIndex(WhiteBalanceComboBox->findText(QtUtils::toQString(default_white_balance)));
	scheduleTonemap();
}

// ---------------------------------------------------------------- view, zoom, copy, focus

void MainWindow::updateGraphics()
{
	// Deleting the scene deletes its items, so logo_item, caption_item and picture_item dangle
	// until they are set again below.
	delete graphics_scene;
	graphics_scene = new QGraphicsScene(this);
	graphics_scene->setBackgroundBrush(Qt::black);
	logo_item =
	    graphics_scene->addPixmap(QPixmap(QtUtils::toQString(FileUtils::join(base_dir, "resources/tavrin.png"))));
	logo_item->setPos(64, 48);
	caption_item = graphics_scene->addText(QtUtils::toQString(tavrinVersionDescription()));
	caption_item->setDefaultTextColor(Qt::white);
	// The caption sits below the logo, never across it.
	caption_item->setPos(60, logo_item->pos().y() + logo_item->boundingRect().height() + 8);
	picture_item = graphics_scene->addPixmap(QPixmap());
	// Scene coordinates and pixels differ by this offset, which is why positions go through
	// mapFromScene: the scene point (5, 5) is pixel (0, 0).
	picture_item->setPos(5, 5);
	graphicsView->setScene(graphics_scene);
	const bool rendering = render_state != Idle || (interface && !picture_item->pixmap().isNull());
	logo_item->setVisible(!rendering);
	caption_item->setVisible(!rendering);
}

namespace
{
// The view's factor at a zoom step: v + 1 from the actual size up, 1 / (1 - v) below it.
double zoomStepFactor(int v)
{
	// Step 2 gives 3, step 0 gives 1, step -1 gives 1/2 and step -3 gives 1/4.
	return v >= 0 ? v + 1.0 : -1.0 / (v - 1.0);
}
} // namespace

// Moves the slider and the box to the step nearest to the view's factor without changing the view:
// unblocked, their slots would call applyZoom and snap it to the step. Nearness is measured on
// logarithms, that is on ratios: 1.45 goes to factor 2 (ratio 1.38), not to factor 1 (ratio 1.45).
void MainWindow::showViewZoom()
{
	const double f = graphicsView->getZoomFactor();
	int nearest = 0;
	for(int v = zoomSlider->minimum(); v <= zoomSlider->maximum(); ++v)
		if(std::abs(std::log(zoomStepFactor(v) / f)) < std::abs(std::log(zoomStepFactor(nearest) / f)))
			nearest = v;
	const QSignalBlocker bs(zoomSlider), bc(zoomCombo);
	zoomSlider->setValue(nearest);
	// Box indices are steps shifted by 7, so index 7 is step 0, the actual size.
	zoomCombo->setCurrentIndex(nearest + 7);
}

void MainWindow::applyZoom(int v)
{
	const double f = zoomStepFactor(v);
	const QPoint centre(graphicsView->viewport()->width() / 2, graphicsView->viewport()->height() / 2);
	graphicsView->centerOn(graphicsView->mapToScene(centre));
	graphicsView->setZoomFactor(f);
}

void MainWindow::on_zoomSlider_valueChanged(int v)
{
	// The slider and the box drive each other; the one that was moved applies the zoom and blocks
	// the other, so that it is applied once.
	applyZoom(v);
	const QSignalBlocker b(zoomCombo);
	zoomCombo->setCurrentIndex(v + 7);
}

void MainWindow::on_zoomCombo_currentIndexChanged(int index)
{
	if(index < 0)
		return;
	applyZoom(index - 7);
	const QSignalBlocker b(zoomSlider);
	zoomSlider->setValue(index - 7);
}

void MainWindow::on_ResetZoomButton_clicked()
{
	graphicsView->resetZoom();
}
void MainWindow::setViewZoom(int v)
{
	zoomSlider->setValue(v);
}
void MainWindow::onViewZoomed(int step)
{
	zoomSlider->setValue(zoomSlider->value() + step);
}
void MainWindow::on_actionZoom_In_triggered()
{
	zoomSlider->setValue(zoomSlider->value() + 1);
}
void MainWindow::on_actionZoom_Out_triggered()
{
	zoomSlider->setValue(zoomSlider->value() - 1);
}

void MainWindow::on_actionCopy_triggered()
{
	if(picture_item && !picture_item->pixmap().isNull())
		QApplication::clipboard()->setPixmap(picture_item->pixmap());
}

void MainWindow::on_actionCopy_Selection_triggered()
{
	if(!picture_item || picture_item->pixmap().isNull())
		return;
	const QRectF sel = picture_item->mapFromScene(graphicsView->getSelection()).boundingRect();
	QApplication::clipboard()->setPixmap(picture_item->pixmap().copy(pixelRectOfSelection(sel)));
}

QRect MainWindow::pixelRectOfSelection(const QRectF& selection)
{
	// A drag in any direction gives the same rectangle.
	const QRectF sel = selection.normalized();
	// A drag from (100.4, 50.7) to (20.2, 10.1) is normalized to x 20.2, y 10.1, width 80.2 and
	// height 40.6, and rounds to 20, 10, 80 and 41.
	return QRect((int)std::lround(sel.x()), (int)std::lround(sel.y()), (int)std::lround(sel.width()),
	             (int)std::lround(sel.height()));
}

// Turns a point picked in the view into a fraction of the picture and passes it to the interface:
// x = 200 in a picture 800 pixels wide gives 0.25. Points outside the picture are ignored, and the
// right and bottom edges count as outside.
void MainWindow::updateFocusPoint(double x, double y)
{
	if(!interface || !picture_item)
		return;
	const QPixmap pm = picture_item->pixmap();
	if(pm.isNull())
		return;
	const QPointF p = picture_item->mapFromScene(QPointF(x, y));
	if(p.x() < 0 || p.y() < 0 || p.x() >= pm.width() || p.y() >= pm.height())
		return;
	interface->traceRayThroughPixel((float)(p.x() / pm.width()), (float)(p.y() / pm.height()));
}

// ---------------------------------------------------------------- saving pictures

std::string MainWindow::saveImageToPath(const std::string& path)
{
	// An empty result means no error so far. For .tvi and .exr it says only that the request was
	// sent: the core does the saving, and success or failure comes back through drainMessages. The
	// other formats are written here, from the picture in the view.
	const std::string ext = toLowerCase(getExtension(path));
	if(ext == "tvi" || ext == "exr")
	{
		if(!interface)
			return ext == "tvi" ? "Can't save TVI while scene is not rendering."
			                    : "Can't save EXR while scene is not rendering.";
		if(!interface->isCoreRunning())
			return ext == "tvi" ? "Can't save TVI: the render core has ended."
			                    : "Can't save EXR: the render core has ended.";
		if(ext == "tvi")
		{
			// Goes to the end of the list, while drainMessages removes from the front, so the
			// matching rests on requests of one kind being answered in order.
			pending_tvi_saves.push_back(path);
			interface->saveTavrinImage(path.c_str());
		}
		else
		{
			pending_exr_saves.push_back(path);
			interface->saveEXR(path.c_str());
		}
		return "";
	}
	const char* format = nullptr;
	int quality = -1;
	if(ext == "jpg" || ext == "jpeg")
	{
		format = "JPG";
		quality = 95;
	}
	else if(ext == "png")
		format = "PNG";
	else if(ext == "tif" || ext == "tiff")
		format = "TIF";
	else
		return "Unsupported extension: " + getExtension(path);
	const QPixmap pm = picture_item ? picture_item->pixmap() : QPixmap();
	QImageWriter writer(QtUtils::toQString(path), format);
	if(quality >= 0)
		writer.setQuality(quality);
	if(!writer.write(pm.toImage()))
		return "Failed to save image '" + path + "': " + QtUtils::toTavString(writer.errorString());
	return "";
}

// Adds the ending of the chosen filter when the file name has none: pic with "PNG (*.png)" becomes
// pic.png. A dot anywhere in the file name counts as an ending, so pic.v2 stays as it is, while
// dots in folder names are not looked at.
std::string MainWindow::withFilterExtension(const std::string& path, const QString& filter)
{
	if(FileUtils::getFilename(path).find('.') != std::string::npos)
		return path;
	const QRegularExpressionMatch m = QRegularExpression("\\(\\*(\\.[A-Za-z0-9]+)\\)").match(filter);
	return m.hasMatch() ? path + QtUtils::toTavString(m.captured(1)) : path;
}

void MainWindow::on_actionSaveImage_triggered()
{
	const std::string last_path = QtUtils::toTavString(settings->value("mainwindow/lastImageSavedPath").toString());
	const std::string last_scene =
	    QtUtils::toTavString(settings->value("mainwindow/lastImageSavedScenePath").toString());
	const std::string last_dir =
	    last_path.empty() ? QtUtils::toTavString(dialogFolder("")) : FileUtils::getDirectory(last_path);
	// The same scene gets its last picture path again; another scene gets its own name in the
	// folder used last.
	const std::string proposed =
	    last_scene == scene_path && !last_path.empty()
	        ? last_path
	        : FileUtils::join(last_dir, eatSuffix(eatExtension(FileUtils::getFilename(scene_path)), "."));
	// Preselects the filter that fits the proposed name; the dialog then writes the user's choice
	// into the same variable.
	QString filter;
	if(hasExtension(proposed, "png"))
		filter = "PNG (*.png)";
	else if(hasExtension(proposed, "jpg") || hasExtension(proposed, "jpeg"))
		filter = "JPEG (*.jpg)";
	else if(hasExtension(proposed, "tif") || hasExtension(proposed, "tiff"))
		filter = "TIFF (*.tif)";
	else if(hasExtension(proposed, "tvi"))
		filter = "Tavrin Image (*.tvi)";
	else if(hasExtension(proposed, "exr"))
		filter = "EXR (*.exr)";
	const QString path = GuiHooks::getSaveFileName(
	    this, tr("Save File"), QtUtils::toQString(proposed),
	    "PNG (*.png);;JPEG (*.jpg);;TIFF (*.tif);;EXR (*.exr);;Tavrin Image (*.tvi)", &filter);
	if(path.isEmpty())
		return;
	// A dialog that reports no filter showed the first one.
	const std::string chosen =
	    withFilterExtension(QtUtils::toTavString(path), filter.isEmpty() ? "PNG (*.png)" : filter);
	settings->setValue("mainwindow/lastImageSavedPath", QtUtils::toQString(chosen));
	settings->setValue("mainwindow/lastImageSavedScenePath", QtUtils::toQString(scene_path));
	const std::string error = saveImageToPath(chosen);
	if(!error.empty())
		QtUtils::showErrorMessageDialog(error, this);
}

void MainWindow::on_actionUpdate_Image_triggered()
{
	if(!coreServes())
		return;
	interface->toneMap();
	if(updating_image_frame)
		updating_image_frame->show();
}

// ---------------------------------------------------------------- resolution controls

void MainWindow::updateResolutionComboBox()
{
	resolutionCombo->clear();
	// Entry 0 is empty and stands for a size that is not in the list; resolutionChangedSlot
	// selects it then.
	for(const char* p : {"", "160x120", "320x240", "640x480", "800x600", "1024x768", "1280x1024", "1920x1200"})
		resolutionCombo->addItem(p);
}

void MainWindow::on_resolutionCombo_currentIndexChanged(int index)
{
	if(index <= 0)
		return;
	const QString text = resolutionCombo->itemText(index);
	// Removing everything from the x on leaves the width, and removing everything up to the x
	// leaves the height: 640x480 gives 640 and 480.
	const int w = QString(text).replace(QRegularExpression("x.+"), "").toInt();
	const int h = QString(text).replace(QRegularExpression(".+x"), "").toInt();
	// A preset replaces the locked ratio instead of being bent to it.
	if(lockAspectCheckBox->isChecked() && h != 0)
		aspect = (double)w / (double)h;
	emit resolutionChanged(w, h);
}

// With the ratio locked, the height follows the width and is cut to a whole number: 1000 at ratio
// 1.5 gives 666. Both values then go through resolutionChanged.
void MainWindow::on_rendererSettingsWidth_valueChanged(int w)
{
	int h = rendererSettingsHeight->value();
	if(lockAspectCheckBox->isChecked())
		h = (int)(w / aspect);
	emit resolutionChanged(w, h);
}

void MainWindow::on_rendererSettingsHeight_valueChanged(int h)
{
	int w = rendererSettingsWidth->value();
	if(lockAspectCheckBox->isChecked())
		w = (int)(h * aspect);
	emit resolutionChanged(w, h);
}

void MainWindow::on_lockAspectCheckBox_stateChanged(int state)
{
	if(state == Qt::Checked)
		aspect = (double)rendererSettingsWidth->value() / (double)rendererSettingsHeight->value();
}

// Brings the size boxes, the preset box and the label in line with one size. The boxes are blocked
// because their slots emit resolutionChanged again, and with a locked ratio the cut to whole
// numbers could then change the size that was asked for.
void MainWindow::resolutionChangedSlot(int w, int h)
{
	{
		const QSignalBlocker bh(rendererSettingsHeight), bw(rendererSettingsWidth);
		rendererSettingsHeight->setValue(h);
		rendererSettingsWidth->setValue(w);
	}
	const QString text = QString::number(w) + "x" + QString::number(h);
	int match = 0;
	for(int i = 0; i < resolutionCombo->count(); ++i)
		if(resolutionCombo->itemText(i) == text)
			match = i;
	if(match != resolutionCombo->currentIndex())
	{
		const QSignalBlocker b(resolutionCombo);
		resolutionCombo->setCurrentIndex(match);
	}
	// qint64 keeps the product from overflowing an int; 1920x1200 is 2,304,000 pixels and shows as
	// 2.30 MP.
	labelResolution->setText(QString::asprintf("%0.2f MP", (double)((qint64)w * h) / 1000000.0));
}

// ---------------------------------------------------------------- themes, GPU, other actions

void MainWindow::loadCurrentTheme()
{
	// An unset or empty theme name means default, and a missing theme file falls back to the
	// default sheet. If the sheet cannot be read, the error is shown and the window keeps the
	// style it has.
	std::string name = QtUtils::toTavString(settings->value("theme").toString());
	if(name.empty())
		name = "default";
	std::string path = FileUtils::join(base_dir, "config/themes/" + name + "/theme.css");
	// A theme name is one folder name: anything that leaves the themes folder falls back to the default.
	if(name.find('/') != std::string::npos || name == ".." || !FileUtils::fileExists(path))
		path = FileUtils::join(base_dir, "config/themes/default/theme.css");
	std::string css;
	try
	{
		FileUtils::readEntireFile(path, css);
	}
	catch(FileUtils::FileUtilsExcep& e)
	{
		QtUtils::showErrorMessageDialog(e.what(), nullptr);
		return;
	}
	const size_t nul = css.find('\0');
	if(nul != std::string::npos)
		css.resize(nul);
	// A sheet without rules (comments only, as the default theme's) is no sheet: any sheet at all turns
	// Qt to style-sheet drawing, which hides the palettes of the form.
	QString sheet = QString::fromLatin1(css.data(), (qsizetype)css.size());
	// Tested on a copy with the comments removed. The shortest match is needed: a greedy one would
	// run from the start of the first comment to the end of the last and take the rules between
	// them with it.
	if(QString(sheet)
	       .remove(QRegularExpression("/\\*.*?\\*/", QRegularExpression::DotMatchesEverythingOption))
	       .trimmed()
	       .isEmpty())
		sheet.clear();
	setStyleSheet(sheet);
}

// Works on the child widgets present now, so it is called again for new layer controls, for the
// options dialog and after the options may have changed. Filtering is on only when wheel_behaviour
// is stored as false; a missing key means off.
void MainWindow::setWheelFiltering(QWidget* root)
{
	const bool filter = settings->contains("wheel_behaviour") && !settings->value("wheel_behaviour").toBool();
	QList<QWidget*> widgets;
	for(QWidget* w : root->findChildren<QAbstractSpinBox*>())
		widgets << w;
	for(QWidget* w : root->findChildren<QComboBox*>())
		widgets << w;
	for(QWidget* w : root->findChildren<QAbstractSlider*>())
		widgets << w;
	for(QWidget* w : widgets)
	{
		// Removed in either case, so that the same call also switches the filter off.
		w->removeEventFilter(wheel_filter);
		if(filter)
			w->installEventFilter(wheel_filter);
	}
}

void MainWindow::initGPUControls()
{
	gpuGroup->hide();
}

QString MainWindow::gpuDeviceDescription(const gpuDeviceInfo& d)
{
	// Values are cut to whole units: 2147483648 bytes shifted right by 20 give 2048MB, and a
	// core_clock of 1500000 gives 1500MHz.
	std::string s = "Device number:\t" + intToString(d.device_number) + "\n";
	s += "Memory size:\t" + toString((uint64_t)(d.memory_size >> 20)) + "MB\n";
	s += "Core clock:\t" + intToString(d.core_clock / 1000) + "MHz\n";
	s += "Compute units:\t" + intToString(d.compute_units) + "\n";
	if(d.compute_model_present)
		s += "Compute model: " + intToString(d.compute_model_major) + "." + intToString(d.compute_model_minor) + "\n";
	return QtUtils::toQString(s);
}

void MainWindow::on_GPUSelectionComboBox_currentIndexChanged(int)
{
	const int i = GPUSelectionComboBox->currentIndex();
	if(i < 0 || i >= (int)gpu_devices.size())
		return;
	GPUInfoLabel->setText(gpuDeviceDescription(gpu_devices[i]));
}

void MainWindow::on_gpuAccelerationCheckBox_stateChanged(int state)
{
	if(state == Qt::Checked)
	{
		// Remembered so that unchecking can bring the mode back; while the box is checked, the
		// mode selector stays disabled.
		gpu_mode_index = rendererSettingsMode->currentIndex();
		const int path_tracing =
		    rendererSettingsMode->findText("Path tracing", Qt::MatchExactly | Qt::MatchCaseSensitive);
		if(path_tracing >= 0)
			rendererSettingsMode->setCurrentIndex(path_tracing);
		rendererSettingsMode->setEnabled(false);
	}
	else
	{
		rendererSettingsMode->setCurrentIndex(gpu_mode_index);
		rendererSettingsMode->setEnabled(true);
	}
	settings->setValue("use_gpu", state == Qt::Checked);
}

void MainWindow::onBackgroundModeStateChanged(int state)
{
	if(!interface)
		return;
	try
	{
		PlatformUtils::setThisProcessPriority(state == Qt::Checked ? PlatformUtils::BelowNormal_Priority
		                                                           : PlatformUtils::Normal_Priority);
	}
	catch(PlatformUtils::PlatformUtilsExcep& e)
	{
		QtUtils::showErrorMessageDialog(e.what(), nullptr);
	}
}

void MainWindow::setRealtime(bool, double) {}

void MainWindow::cameraSettingsChanged(CameraSettings) {}

void MainWindow::cameraMoved(Vec3<double> translation, Vec2<double> rotation)
{
	// Accumulated only: nothing moves the render's camera from the view.
	camera_move_offset += translation * (double)camera_move_scale;
	camera_turn_offset += rotation * (double)camera_turn_scale;
}

void MainWindow::on_actionShowOptionsDialog_triggered()
{
	MainOptionsDialog dialog(settings, base_dir, appdata_dir);
	setWheelFiltering(&dialog);
	QtUtils::runDialog(dialog);
	// An existing interface is sent the options at once; without one they reach the next core
	// through buildRenderSettingsFragment.
	if(interface)
	{
		const std::string rs = "<renderer_settings><image_save_period>" +
		                       doubleToString(settings->value("image_save_period", 0.0).toDouble(), 5) +
		                       "</image_save_period><save_tvi>" + boolToString(settingBool(settings, "save_tvi")) +
		                       "</save_tvi><info_overlay>" + boolToString(settingBool(settings, "info_overlay")) +
		                       "</info_overlay><watermark>" + boolToString(settingBool(settings, "watermark")) +
		                       "</watermark></renderer_settings>";
		interface->updateXMLElement(rs.c_str());
		interface->settingsFileChanged();
	}
	// Wheel behaviour and theme are applied again whichever way the dialog was closed.
	setWheelFiltering(this);
	loadCurrentTheme();
}

void MainWindow::on_actionReset_Layout_triggered()
{
	for(QDockWidget* d : {settingsDockWidget, timelineDockWidget})
		d->setFloating(false);
}

void MainWindow::on_actionAbout_triggered()
{
	AboutDialog dialog;
	QtUtils::runDialog(dialog);
}
