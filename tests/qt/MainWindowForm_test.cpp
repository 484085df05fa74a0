/*
 * Checks the widget tree that setupUi builds from the main window's form, with no application
 * logic behind it. Each test makes its own FormWindow, so index, value and call-log changes do not
 * leak between tests. The checks compare a table of expected classes and properties, the order of
 * menus and tool bar, the slots connected by name, the page stacks, the focus chain and the
 * painted result. Slots do nothing but append a name to one list, so a test clears that list, acts
 * on widgets and compares the order. The last test proves that a slot which matches no signal is
 * reported as a failure.
 */
#include "QtTestEnvironment.h"
#include "qt/ScaleSpinBox.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaProperty>
#include <QStatusBar>
#include <QToolBar>
#include <cfloat>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <set>

namespace
{

// The main window's form on a window with every slot the form connects by name; each slot counts
// its calls. The combo boxes' index slots take the index, as the toolkit has no text overload.
class FormWindow : public QMainWindow, public Ui::MainWindow
{
	Q_OBJECT
public:
	// The generated setupUi creates and fills the widgets first and connects the slots by name as
	// its last step, through the meta-object, so the slots may be private. The member calls is
	// initialised before this body runs, so a slot could already record into it. Renaming a widget
	// in the form without renaming its slot here leaves that slot without a signal, which Qt warns
	// about.
	FormWindow() { setupUi(this); }
	// Names in the order the slots ran, one entry for each call. Repeats are kept, so a doubled
	// connection shows up as two equal entries. Nothing in the class empties the list; a test
	// clears it before a new comparison.
	QStringList calls;

private:
	// Takes the widget's or action's name without the on_ prefix and the signal suffix, so tests
	// can compare the list with object names directly.
	void record(const char* name) { calls << name; }

private Q_SLOTS:
	// The name has three parts that connecting by name relies on: on_, the object name, and the
	// signal. The signal triggered carries a checked flag, which a slot may leave out, so this
	// form also fits checkable actions such as actionNetwork_Render.
	void on_actionOpen_triggered() { record("actionOpen"); }
	void on_actionClose_triggered() { record("actionClose"); }
	void on_actionRender_triggered() { record("actionRender"); }
	void on_actionPause_triggered() { record("actionPause"); }
	void on_actionStop_triggered() { record("actionStop"); }
	void on_actionSaveImage_triggered() { record("actionSaveImage"); }
	void on_actionPack_Tavrin_Scene_triggered() { record("actionPack_Tavrin_Scene"); }
	void on_actionPack_Tavrin_Material_triggered() { record("actionPack_Tavrin_Material"); }
	void on_actionResume_Render_from_TVI_triggered() { record("actionResume_Render_from_TVI"); }
	void on_actionExit_triggered() { record("actionExit"); }
	void on_actionUpdate_Image_triggered() { record("actionUpdate_Image"); }
	void on_actionAbout_triggered() { record("actionAbout"); }
	void on_actionNetwork_Render_triggered() { record("actionNetwork_Render"); }
	void on_actionUnpack_Tavrin_Scene_triggered() { record("actionUnpack_Tavrin_Scene"); }
	void on_actionShow_Scene_File_triggered() { record("actionShow_Scene_File"); }
	void on_actionShow_Render_Folder_triggered() { record("actionShow_Render_Folder"); }
	void on_actionShowOptionsDialog_triggered() { record("actionShowOptionsDialog"); }
	void on_actionSave_Scene_triggered() { record("actionSave_Scene"); }
	void on_actionReset_Layout_triggered() { record("actionReset_Layout"); }
	void on_actionCopy_triggered() { record("actionCopy"); }
	void on_actionZoom_In_triggered() { record("actionZoom_In"); }
	void on_actionZoom_Out_triggered() { record("actionZoom_Out"); }
	void on_actionCopy_Selection_triggered() { record("actionCopy_Selection"); }
	// The parameter type is part of the match: a QSpinBox emits valueChanged(int), so a double
	// here would find no signal. The value itself is dropped, because the tests compare only which
	// slot ran and in what order.
	void on_rendererSettingsWidth_valueChanged(int v)
	{
		Q_UNUSED(v);
		record("rendererSettingsWidth");
	}
	void on_rendererSettingsHeight_valueChanged(int v)
	{
		Q_UNUSED(v);
		record("rendererSettingsHeight");
	}
	void on_lockAspectCheckBox_stateChanged(int v)
	{
		Q_UNUSED(v);
		record("lockAspectCheckBox");
	}
	void on_resolutionCombo_currentIndexChanged(int v)
	{
		Q_UNUSED(v);
		record("resolutionCombo");
	}
	void on_apertureDiffractionCheckBox_stateChanged(int v)
	{
		Q_UNUSED(v);
		record("apertureDiffractionCheckBox");
	}
	void on_tonemappingSelector_currentIndexChanged(int v)
	{
		Q_UNUSED(v);
		record("tonemappingSelector");
	}
	// ScaleSpinBox inherits valueChanged(double) from QDoubleSpinBox, and a lookup by signature
	// also finds inherited signals, so this slot needs no special treatment.
	void on_linearScale_valueChanged(double v)
	{
		Q_UNUSED(v);
		record("linearScale");
	}
	void on_preScale_valueChanged(double v)
	{
		Q_UNUSED(v);
		record("preScale");
	}
	void on_postScale_valueChanged(double v)
	{
		Q_UNUSED(v);
		record("postScale");
	}
	void on_reinhardBurn_valueChanged(double v)
	{
		Q_UNUSED(v);
		record("reinhardBurn");
	}
	void on_evAdjust_valueChanged(double v)
	{
		Q_UNUSED(v);
		record("evAdjust");
	}
	// The parameter stays double although the form gives this box no decimals, because the
	// signal's signature depends on the box's class and not on its settings.
	void on_filmIso_valueChanged(double v)
	{
		Q_UNUSED(v);
		record("filmIso");
	}
	void on_ResponseFunctionComboBox_currentIndexChanged(int v)
	{
		Q_UNUSED(v);
		record("ResponseFunctionComboBox");
	}
	void on_LinearToneMappingResetButton_clicked() { record("LinearToneMappingResetButton"); }
	void on_ReinhardToneMappingResetButton_clicked() { record("ReinhardToneMappingResetButton"); }
	void on_CameraToneMappingResetButton_clicked() { record("CameraToneMappingResetButton"); }
	void on_whitepoint_x_spin_valueChanged(double v)
	{
		Q_UNUSED(v);
		record("whitepoint_x_spin");
	}
	void on_whitepoint_y_spin_valueChanged(double v)
	{
		Q_UNUSED(v);
		record("whitepoint_y_spin");
	}
	void on_WhiteBalanceComboBox_currentIndexChanged(int v)
	{
		Q_UNUSED(v);
		record("WhiteBalanceComboBox");
	}
	void on_WhiteBalanceResetButton_clicked() { record("WhiteBalanceResetButton"); }
	void on_gpuAccelerationCheckBox_stateChanged(int v)
	{
		Q_UNUSED(v);
		record("gpuAccelerationCheckBox");
	}
	void on_GPUSelectionComboBox_currentIndexChanged(int v)
	{
		Q_UNUSED(v);
		record("GPUSelectionComboBox");
	}
	void on_zoomSlider_valueChanged(int v)
	{
		Q_UNUSED(v);
		record("zoomSlider");
	}
	void on_zoomCombo_currentIndexChanged(int v)
	{
		Q_UNUSED(v);
		record("zoomCombo");
	}
	void on_ResetZoomButton_clicked() { record("ResetZoomButton"); }
};

// One row of the expected form. Failure messages are built from the row's name and property name,
// so each mismatch points back to its row.
struct Expect
{
	const char* name;
	// Compared through QObject::inherits, so a base class is enough: a row that says QWidget
	// accepts any widget class. Give the most derived class where the exact type matters.
	const char* cls;
	// Property names must be ones the object's meta-object knows; a misspelt name reads as an
	// invalid variant and stops the test. An empty list means that only the object's existence and
	// class are checked.
	std::vector<std::pair<const char*, QVariant>> props;
};

// Object name -> class and properties (range, step, decimals, default, enabled, visible, text, shortcut).
const std::vector<Expect>& inventory()
{
	using V = QVariant;
	// Built on the first call and not during static initialisation, then shared by later calls.
	// Enums and flags are stored as int, because the comparison converts an expected value to the
	// property's own type first. A property left out of a row is simply not checked, so a new
	// setting in the form needs an entry here to be guarded.
	static const std::vector<Expect> table = {
	    {"MainWindow", "QMainWindow", {{"windowTitle", V("MainWindow")}, {"size", V(QSize(1083, 831))}}},
	    {"actionOpen",
	     "QAction",
	     {{"text", V("Open Scene")},
	      {"shortcut", V(QKeySequence("Ctrl+O"))},
	      {"toolTip", V("Open an Tavrin Scene from an .tvs file.")},
	      {"enabled", V(true)}}},
	    {"actionClose",
	     "QAction",
	     {{"text", V("Close Scene")}, {"shortcut", V(QKeySequence())}, {"enabled", V(false)}}},
	    {"actionRender", "QAction", {{"text", V("Render")}, {"enabled", V(false)}}},
	    {"actionPause", "QAction", {{"text", V("Pause")}, {"enabled", V(false)}, {"toolTip", V("Pause rendering.")}}},
	    {"actionStop", "QAction", {{"text", V("Stop")}, {"enabled", V(false)}}},
	    {"actionSaveImage",
	     "QAction",
	     {{"text", V("Save Image")}, {"shortcut", V(QKeySequence("Ctrl+S"))}, {"enabled", V(false)}}},
	    {"actionProperties", "QAction", {{"text", V("Properties")}, {"enabled", V(false)}, {"visible", V(false)}}},
	    {"actionPack_Tavrin_Scene", "QAction", {{"text", V("Pack Tavrin Scene...")}}},
	    {"actionPack_Tavrin_Material", "QAction", {{"text", V("Pack Tavrin Material...")}}},
	    {"actionResume_Render_from_TVI",
	     "QAction",
	     {{"text", V("Resume Render from TVI...")}, {"shortcut", V(QKeySequence("Ctrl+R"))}}},
	    {"actionExit", "QAction", {{"text", V("Exit")}, {"shortcut", V(QKeySequence())}}},
	    {"actionUpdate_Image", "QAction", {{"text", V("Update Image")}, {"shortcut", V(QKeySequence("F5"))}}},
	    {"actionAbout", "QAction", {{"text", V("About")}, {"shortcut", V(QKeySequence("F1"))}}},
	    {"actionScene_1", "QAction", {{"text", V("Scene 1")}}},
	    {"actionNetwork_Render",
	     "QAction",
	     {{"text", V("Network Rendering")}, {"checkable", V(true)}, {"checked", V(false)}}},
	    {"actionUnpack_Tavrin_Scene", "QAction", {{"text", V("Unpack Tavrin Scene or Material...")}}},
	    {"actionShow_Scene_File", "QAction", {{"text", V("Show Scene File")}}},
	    {"actionShow_Render_Folder", "QAction", {{"text", V("Show Render Folder")}}},
	    {"actionShowOptionsDialog", "QAction", {{"text", V("Options")}}},
	    {"actionSave_Scene", "QAction", {{"text", V("Save Scene")}}},
	    {"actionReset_Layout", "QAction", {{"text", V("Reset Layout")}}},
	    {"actionCopy", "QAction", {{"text", V("Copy Image to Clipboard")}, {"shortcut", V(QKeySequence("Ctrl+C"))}}},
	    {"actionPan_and_Zoom_Tool", "QAction", {{"text", V("Pan and Zoom Tool")}}},
	    {"actionSelection_Tool", "QAction", {{"text", V("Selection Tool")}}},
	    {"actionActual_Size", "QAction", {{"text", V("Actual Size")}}},
	    {"actionZoom_In", "QAction", {{"text", V("Zoom In")}}},
	    {"actionZoom_Out", "QAction", {{"text", V("Zoom Out")}}},
	    {"actionZoom_to_Selection", "QAction", {{"text", V("Zoom to Selection")}}},
	    {"actionCopy_Selection", "QAction", {{"text", V("Copy Selection to Clipboard")}}},
	    {"menuFile", "QMenu", {{"title", V("File")}}},
	    {"menuRecent_Scenes", "QMenu", {{"title", V("Recent Scenes")}}},
	    {"menuEdit", "QMenu", {{"title", V("Edit")}}},
	    {"menuView", "QMenu", {{"title", V("View")}}},
	    {"menuRender", "QMenu", {{"title", V("Render")}}},
	    {"menuTools", "QMenu", {{"title", V("Tools")}}},
	    {"menuHelp", "QMenu", {{"title", V("Help")}}},
	    {"toolBar",
	     "QToolBar",
	     {{"movable", V(false)},
	      {"floatable", V(false)},
	      {"iconSize", V(QSize(25, 25))},
	      {"toolButtonStyle", V((int)Qt::ToolButtonTextUnderIcon)},
	      {"windowTitle", V("toolBar")}}},
	    {"centralwidget", "QWidget", {}},
	    {"leftFrame", "QFrame", {{"frameShape", V((int)QFrame::NoFrame)}}},
	    {"graphicsView", "TavrinGraphicsView", {}},
	    {"bottomFrame", "QWidget", {{"minimumHeight", V(22)}}},
	    {"progressBar",
	     "QProgressBar",
	     {{"value", V(0)}, {"textVisible", V(false)}, {"format", V("%p%")}, {"maximumSize", V(QSize(80, 12))}}},
	    {"statusText", "QLabel", {{"text", V("")}, {"textFormat", V((int)Qt::RichText)}}},
	    {"zoomLabel", "QLabel", {{"text", V("Zoom:")}}},
	    {"zoomCombo",
	     "QComboBox",
	     {{"count", V(15)}, {"currentIndex", V(0)}, {"currentText", V("1:8")}, {"maxVisibleItems", V(15)}}},
	    {"zoomSlider",
	     "QSlider",
	     {{"minimum", V(-7)}, {"maximum", V(7)}, {"pageStep", V(1)}, {"value", V(0)}, {"tickInterval", V(1)}}},
	    {"ResetZoomButton", "QPushButton", {{"text", V("Reset")}, {"maximumWidth", V(60)}}},
	    {"settingsDockWidget",
	     "QDockWidget",
	     {{"windowTitle", V("Render Settings")},
	      {"features", V((int)(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable))}}},
	    {"sidebarFrame", "QFrame", {{"minimumWidth", V(320)}}},
	    {"gradient_box", "QFrame", {{"minimumHeight", V(40)}, {"maximumHeight", V(40)}}},
	    {"stackSelector", "QComboBox", {{"geometry", V(QRect(10, 10, 281, 22))}, {"count", V(0)}}},
	    {"stackedWidget", "QStackedWidget", {{"count", V(6)}, {"currentIndex", V(0)}}},
	    {"ToneMappingPage", "QWidget", {}},
	    {"label_5", "QLabel", {{"text", V("Imaging")}}},
	    {"RendererSettingsPage", "QWidget", {}},
	    {"RtControlsPage", "QWidget", {}},
	    {"cameraGroup",
	     "CollapsableGroupBox",
	     {{"title", V("Camera")}, {"flat", V(true)}, {"checkable", V(true)}, {"checked", V(true)}}},
	    {"cameraControls", "CameraControls", {}},
	    {"LightLayersPage", "QWidget", {}},
	    {"label_14", "QLabel", {{"text", V("Light Layer Blending")}}},
	    {"layerScrollArea",
	     "QScrollArea",
	     {{"widgetResizable", V(true)}, {"horizontalScrollBarPolicy", V((int)Qt::ScrollBarAlwaysOff)}}},
	    {"layerScrollAreaWidgetContents", "QWidget", {{"autoFillBackground", V(true)}}},
	    {"NetworkRenderingPage", "QWidget", {}},
	    {"workingMasterCheckBox", "QCheckBox", {{"text", V("Working master")}, {"checked", V(true)}}},
	    {"label_21", "QLabel", {{"text", V("Connected Clients")}}},
	    {"clientTableView", "QTableView", {}},
	    {"RenderProgressPage", "QWidget", {}},
	    {"label_15", "QLabel", {{"text", V("Render Log")}}},
	    {"renderProgressPlainTextEdit",
	     "QPlainTextEdit",
	     {{"readOnly", V(true)}, {"lineWrapMode", V((int)QPlainTextEdit::NoWrap)}}},
	    {"timelineDockWidget",
	     "QDockWidget",
	     {{"floating", V(false)},
	      {"windowTitle", V("")},
	      {"features", V((int)(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable))}}},
	    {"timelineControl", "TimelineControl", {{"frameShape", V((int)QFrame::NoFrame)}}},
	    // Imaging page.
	    {"resolutionGroup",
	     "CollapsableGroupBox",
	     {{"title", V("Image Settings")}, {"flat", V(true)}, {"checked", V(true)}}},
	    {"resolutionCombo", "QComboBox", {{"maximumWidth", V(150)}, {"minimumHeight", V(22)}}},
	    {"rendererSettingsWidth",
	     "QSpinBox",
	     {{"minimum", V(8)},
	      {"maximum", V(32768)},
	      {"singleStep", V(16)},
	      {"value", V(800)},
	      {"focusPolicy", V((int)Qt::WheelFocus)},
	      {"maximumWidth", V(100)}}},
	    {"rendererSettingsHeight",
	     "QSpinBox",
	     {{"minimum", V(8)}, {"maximum", V(32768)}, {"singleStep", V(16)}, {"value", V(600)}}},
	    {"lockAspectCheckBox", "QCheckBox", {{"text", V("Lock aspect ratio")}, {"checked", V(false)}}},
	    {"labelResolution", "QLabel", {}},
	    {"SSFSpinBox", "QSpinBox", {{"minimum", V(1)}, {"maximum", V(10)}, {"singleStep", V(1)}, {"value", V(2)}}},
	    {"aperturediffractionGroup", "CollapsableGroupBox", {{"title", V("Aperture Diffraction")}}},
	    {"apertureDiffractionCheckBox",
	     "QCheckBox",
	     {{"text", V("Enable aperture diffraction")}, {"checked", V(false)}, {"tristate", V(false)}}},
	    {"tonemappingGroup", "CollapsableGroupBox", {{"title", V("Tone Mapping")}}},
	    {"label_6", "QLabel", {{"text", V("Method")}}},
	    {"tonemappingSelector", "QComboBox", {{"count", V(0)}}},
	    {"stackedWidget_2", "QStackedWidget", {{"count", V(3)}, {"currentIndex", V(0)}}},
	    // Any scale a float holds, stepped by a factor.
	    {"linearScale",
	     "ScaleSpinBox",
	     {{"minimum", V(ScaleSpinBox::MIN_SCALE)},
	      {"maximum", V((double)FLT_MAX)},
	      {"value", V(1.0)},
	      {"minimumWidth", V(100)},
	      {"maximumWidth", V(100)}}},
	    {"LinearToneMappingResetButton", "QPushButton", {{"text", V("Reset")}, {"minimumWidth", V(100)}}},
	    {"preScale",
	     "QDoubleSpinBox",
	     {{"decimals", V(2)},
	      {"minimum", V(0.1)},
	      {"maximum", V(100.0)},
	      {"singleStep", V(0.25)},
	      {"value", V(7.0)},
	      {"suffix", V("")}}},
	    {"postScale",
	     "QDoubleSpinBox",
	     {{"decimals", V(2)}, {"minimum", V(0.1)}, {"maximum", V(100.0)}, {"singleStep", V(0.25)}, {"value", V(1.0)}}},
	    {"reinhardBurn",
	     "QDoubleSpinBox",
	     {{"decimals", V(2)}, {"minimum", V(0.1)}, {"maximum", V(100.0)}, {"singleStep", V(0.25)}, {"value", V(6.0)}}},
	    {"ReinhardToneMappingResetButton", "QPushButton", {{"text", V("Reset")}}},
	    {"ResponseFunctionComboBox", "QComboBox", {{"editable", V(false)}}},
	    {"evAdjust",
	     "QDoubleSpinBox",
	     {{"decimals", V(1)}, {"minimum", V(-20.0)}, {"maximum", V(20.0)}, {"singleStep", V(0.5)}, {"value", V(0.0)}}},
	    {"filmIso",
	     "QDoubleSpinBox",
	     {{"decimals", V(0)},
	      {"minimum", V(1.0)},
	      {"maximum", V(10000.0)},
	      {"singleStep", V(50.0)},
	      {"value", V(200.0)}}},
	    {"CameraToneMappingResetButton", "QPushButton", {{"text", V("Reset")}}},
	    {"label_11", "QLabel", {{"text", V("Response func.")}, {"minimumWidth", V(80)}}},
	    {"whitepointGroup", "CollapsableGroupBox", {{"title", V("Whitepoint")}}},
	    {"WhiteBalanceComboBox", "QComboBox", {}},
	    {"whitepoint_x_spin",
	     "QDoubleSpinBox",
	     {{"decimals", V(3)}, {"minimum", V(0.2)}, {"maximum", V(0.45)}, {"singleStep", V(0.005)}, {"value", V(0.33)}}},
	    {"whitepoint_y_spin",
	     "QDoubleSpinBox",
	     {{"decimals", V(3)}, {"minimum", V(0.2)}, {"maximum", V(0.45)}, {"singleStep", V(0.005)}, {"value", V(0.33)}}},
	    {"WhiteBalanceResetButton", "QPushButton", {{"text", V("Reset")}}},
	    {"curvesGroup", "CollapsableGroupBox", {{"title", V("Colour Curves")}}},
	    {"curvesWidget", "CurvesWidget", {}},
	    {"histogramGroup", "CollapsableGroupBox", {{"title", V("Histogram")}}},
	    {"histogramWidget", "HistogramWidget", {{"minimumSize", V(QSize(200, 150))}, {"autoFillBackground", V(false)}}},
	    // Render settings page.
	    {"label", "QLabel", {{"text", V("Render Settings")}}},
	    {"renderGroup", "CollapsableGroupBox", {{"title", V("Mode Configuration")}, {"checked", V(true)}}},
	    {"rendererSettingsMode", "QComboBox", {}},
	    {"label_25", "QLabel", {{"text", V("Render mode")}, {"minimumWidth", V(69)}}},
	    {"numHaltTime",
	     "QSpinBox",
	     {{"minimum", V(-1)}, {"maximum", V(2147483647)}, {"singleStep", V(60)}, {"value", V(-1)}}},
	    {"numHaltSpp",
	     "QSpinBox",
	     {{"minimum", V(-1)}, {"maximum", V(2147483647)}, {"singleStep", V(10)}, {"value", V(-1)}}},
	    {"gpuGroup", "CollapsableGroupBox", {{"title", V("GPU Acceleration")}}},
	    {"GPUFrame", "QWidget", {}},
	    {"gpuAccelerationCheckBox", "QCheckBox", {{"text", V("Enable GPU acceleration")}, {"checked", V(false)}}},
	    {"GPUSelectionComboBox", "QComboBox", {{"maximumWidth", V(256)}}},
	    {"label_27", "QLabel", {{"text", V("Device information:")}}},
	    {"GPUInfoLabel", "QLabel", {{"text", V("")}}},
	    {"NoGPUFrame", "QWidget", {}},
	    {"resolutionLabel_2",
	     "QLabel",
	     {{"text", V("No supported GPU(s) found.")},
	      {"wordWrap", V(true)},
	      {"minimumWidth", V(204)},
	      {"maximumWidth", V(204)}}},
	    {"infoGroup", "CollapsableGroupBox", {{"title", V("Scene Info")}}},
	    {"label_24", "QLabel", {{"text", V("Scene Info:")}}},
	    {"sceneInfoLabel", "QLabel", {{"text", V("")}, {"wordWrap", V(true)}, {"indent", V(1)}}},
	    {"label_20", "QLabel", {{"text", V("Metadata:")}}},
	    {"metadataLabel", "QLabel", {{"text", V("")}, {"wordWrap", V(true)}, {"margin", V(0)}, {"indent", V(1)}}},
	    {"backgroundModeCheckBox",
	     "QCheckBox",
	     {{"text", V("Background Mode")},
	      {"checked", V(false)},
	      {"toolTip", V("Use less system resources, for when you want to run Tavrin in the background.")}}},
	};
	return table;
}

// The form's own object of that name, not one inside a panel widget with a form of its own.
QObject* formObject(FormWindow& w, const char* name)
{
	// The search is recursive and may return several objects with the same name, since names need
	// not be unique across nested forms. The first one outside the panels wins.
	for(QObject* o : w.findChildren<QObject*>(name))
	{
		bool inside_panel = false;
		// The walk starts at the parent, not at the object itself, so asking for cameraControls or
		// curvesWidget still finds the panel. A label inside cameraControls meets the panel on its
		// way up and is passed over, while a label on a page reaches the window without meeting
		// one.
		for(QObject* p = o->parent(); p && p != &w; p = p->parent())
			if(p == w.cameraControls || p == w.curvesWidget)
				inside_panel = true;
		if(!inside_panel)
			return o;
	}
	// Also the result when the name exists only inside a panel, so callers must test for null
	// before using the object.
	return nullptr;
}

} // namespace

TEST(MainWindowForm, Inventory)
{
	FormWindow w;
	for(const Expect& e : inventory())
	{
		// The window is not among its own children, so its row needs this separate case. Wrapping
		// one side in std::string makes the comparison one of text; two plain char pointers would
		// compare addresses.
		QObject* o = e.name == std::string("MainWindow") ? &w : formObject(w, e.name);
		// A fatal assertion, since the lines below dereference the object. A missing widget
		// therefore ends the test, and the rows after it are not reported in that run.
		ASSERT_NE(nullptr, o) << e.name;
		// The histogram widget has no meta-object of its own.
		const bool is_class =
		    e.cls == std::string("HistogramWidget") ? dynamic_cast<HistogramWidget*>(o) != nullptr : o->inherits(e.cls);
		// Not fatal: with a wrong class the properties can still be read, and the message gives
		// the actual class name.
		EXPECT_TRUE(is_class) << e.name << " is a " << o->metaObject()->className();
		for(const auto& [prop, expected] : e.props)
		{
			// The read goes through the meta-object by name, so one loop serves every kind of
			// widget. An unknown property gives an invalid variant, which the next assertion
			// separates from a property that merely holds an empty value.
			const QVariant actual = o->property(prop);
			ASSERT_TRUE(actual.isValid()) << e.name << "." << prop;
			QVariant want = expected;
			// Variants of different types would not compare as intended, so the expectation takes
			// the actual type. For example, toolButtonStyle is listed as an int and becomes the
			// enum type that the tool bar returns.
			if(actual.metaType() != want.metaType())
				want.convert(actual.metaType());
			// Doubles such as 0.005 have no exact binary form, hence the small tolerance. At the
			// size of FLT_MAX, about 3.4e38, neighbouring doubles lie far more than 1e-12 apart,
			// so for the maximum of linearScale this amounts to an exact comparison.
			if(actual.metaType().id() == QMetaType::Double)
				EXPECT_NEAR(want.toDouble(), actual.toDouble(), 1e-12) << e.name << "." << prop;
			else
				EXPECT_EQ(want, actual) << e.name << "." << prop << ": " << actual.toString().toStdString();
		}
	}
	// Every group is a flat, checkable section that starts open.
	for(CollapsableGroupBox* g : w.findChildren<CollapsableGroupBox*>())
	{
		// The loop takes every group box below the window, including ones the table does not name.
		// Flags that a table row omits, such as those of curvesGroup, are covered here.
		EXPECT_TRUE(g->isFlat()) << g->objectName().toStdString();
		EXPECT_TRUE(g->isCheckable()) << g->objectName().toStdString();
		EXPECT_TRUE(g->isChecked()) << g->objectName().toStdString();
	}
	// The table names ten groups, so an added group fails here until it gets a row. The count also
	// keeps the loop above from passing on an empty list.
	EXPECT_EQ(10, w.findChildren<CollapsableGroupBox*>().size());
	// Only direct children count, because menus and dock widgets own further actions, among them
	// separators and the menus' own entries. The 29 match the QAction rows of the table, so an
	// action added to the form must be added there too.
	EXPECT_EQ(29, w.findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly).size());
	// Looks the status bar up as a child because QMainWindow::statusBar() creates one when there
	// is none, which would make the check meaningless.
	EXPECT_EQ(nullptr, w.findChild<QStatusBar*>());
	// This holds because setupUi sets values and fills the combo boxes before it connects the
	// slots. Connecting earlier would log a call for each value that differs from its widget's
	// default.
	EXPECT_EQ(w.calls, QStringList()); // filling the form reached no slot
}

TEST(MainWindowForm, MenusAndToolBar)
{
	FormWindow w;
	// Turns a list of actions into comparable names. A separator is tested first and becomes a
	// bar. An action that opens a menu gives the menu's object name, as the name checked in the
	// form belongs to the menu and not to that action.
	auto names = [](const QList<QAction*>& actions)
	{
		QStringList out;
		for(QAction* a : actions)
			out << (a->isSeparator() ? QString("|") : a->menu() ? a->menu()->objectName() : a->objectName());
		return out;
	};
	EXPECT_EQ(QStringList({"menuFile", "menuEdit", "menuView", "menuRender", "menuTools", "menuHelp"}),
	          names(w.menubar->actions()));
	EXPECT_EQ(QStringList({"actionOpen", "actionClose", "|", "actionResume_Render_from_TVI", "menuRecent_Scenes", "|",
	                       "actionSave_Scene", "|", "actionExit"}),
	          names(w.menuFile->actions()));
	EXPECT_EQ(QStringList({"actionCopy", "actionCopy_Selection"}), names(w.menuEdit->actions()));
	EXPECT_EQ(QStringList({"actionPan_and_Zoom_Tool", "actionSelection_Tool", "|", "actionActual_Size", "actionZoom_In",
	                       "actionZoom_Out", "actionZoom_to_Selection"}),
	          names(w.menuView->actions()));
	EXPECT_EQ(
	    QStringList({"actionRender", "|", "actionPause", "actionStop", "actionNetwork_Render", "|", "actionSaveImage"}),
	    names(w.menuRender->actions()));
	EXPECT_EQ(QStringList({"actionPack_Tavrin_Scene", "actionPack_Tavrin_Material", "actionUnpack_Tavrin_Scene", "|",
	                       "actionShow_Scene_File", "actionShow_Render_Folder", "|", "actionReset_Layout", "|",
	                       "actionShowOptionsDialog"}),
	          names(w.menuTools->actions()));
	EXPECT_EQ(QStringList({"actionAbout"}), names(w.menuHelp->actions()));
	// The form itself holds one placeholder entry in the recent scenes menu.
	EXPECT_EQ(QStringList({"actionScene_1"}), names(w.menuRecent_Scenes->actions()));
	// The list of actions includes hidden ones, so actionProperties appears here although the
	// inventory expects it to be invisible.
	EXPECT_EQ(QStringList({"actionOpen", "actionClose", "|", "actionRender", "actionPause", "actionStop", "|",
	                       "actionProperties", "actionUpdate_Image", "actionSaveImage", "|", "actionNetwork_Render",
	                       "actionShowOptionsDialog"}),
	          names(w.toolBar->actions()));
	EXPECT_EQ(Qt::TopToolBarArea, w.toolBarArea(w.toolBar));
	EXPECT_EQ(Qt::RightDockWidgetArea, w.dockWidgetArea(w.settingsDockWidget));
	EXPECT_EQ(Qt::BottomDockWidgetArea, w.dockWidgetArea(w.timelineDockWidget));
	// The style of the window differs from that of its tool bar: the inventory expects toolBar to
	// put the text under the icon, so both settings must stay in the form.
	EXPECT_EQ(Qt::ToolButtonTextBesideIcon, w.toolButtonStyle());
	// Icons load from the resources folder.
	EXPECT_FALSE(w.actionOpen->icon().isNull());
	// A null icon means that no image was assigned. The check on actionExit below covers the
	// opposite case, an action meant to have text only.
	EXPECT_FALSE(w.actionNetwork_Render->icon().isNull());
	EXPECT_TRUE(w.actionExit->icon().isNull());
	EXPECT_FALSE(w.windowIcon().isNull());
}

TEST(MainWindowForm, ConnectionsByNameAndPages)
{
	FormWindow w;
	// These are the 23 actions that have a slot in FormWindow. The other six of the 29, such as
	// actionProperties and actionActual_Size, have none, so triggering them would record nothing.
	const char* triggered[] = {"actionOpen",
	                           "actionClose",
	                           "actionRender",
	                           "actionPause",
	                           "actionStop",
	                           "actionSaveImage",
	                           "actionPack_Tavrin_Scene",
	                           "actionPack_Tavrin_Material",
	                           "actionResume_Render_from_TVI",
	                           "actionExit",
	                           "actionUpdate_Image",
	                           "actionAbout",
	                           "actionNetwork_Render",
	                           "actionUnpack_Tavrin_Scene",
	                           "actionShow_Scene_File",
	                           "actionShow_Render_Folder",
	                           "actionShowOptionsDialog",
	                           "actionSave_Scene",
	                           "actionReset_Layout",
	                           "actionCopy",
	                           "actionZoom_In",
	                           "actionZoom_Out",
	                           "actionCopy_Selection"};
	for(const char* name : triggered)
	{
		w.calls.clear();
		QAction* a = w.findChild<QAction*>(name);
		// Triggering a disabled action does nothing, and several of these, such as actionRender,
		// start disabled. Without this line their lists would stay empty and the comparison would
		// fail.
		a->setEnabled(true);
		a->trigger();
		// Comparing the whole list, not just looking for the name, also catches a second
		// connection or a slot that runs for the wrong action.
		EXPECT_EQ(QStringList({name}), w.calls) << name;
	}
	// The last action of the loop is still recorded; without this its name would lead the next
	// comparison.
	w.calls.clear();
	// Each setter below must move its widget away from its present value, because an unchanged
	// value emits nothing. The width goes from 800 to 1024 and the zoom slider from 0 to 3. When a
	// default in the form changes, check that the value used here still differs from it.
	w.rendererSettingsWidth->setValue(1024);
	w.lockAspectCheckBox->setChecked(true);
	w.linearScale->setValue(2.0);
	w.filmIso->setValue(400);
	w.whitepoint_x_spin->setValue(0.3);
	w.zoomSlider->setValue(3);
	// Slider and combo box each record one call, which also shows that the form does not link
	// them: moving the slider left the combo box alone.
	w.zoomCombo->setCurrentIndex(7);
	w.ResetZoomButton->click();
	w.WhiteBalanceResetButton->click();
	// An empty combo box that is not editable selects its first item as soon as it is added. The
	// index goes from -1 to 0, which is enough to call the slot.
	w.ResponseFunctionComboBox->addItem("a");
	w.GPUSelectionComboBox->addItem("gpu");
	// Adding both items at once moves the index from -1 to 0 and records one call; choosing index
	// 1 records the second. That is why resolutionCombo stands twice at the end of the expected
	// list.
	w.resolutionCombo->addItems({"640x480", "800x600"});
	w.resolutionCombo->setCurrentIndex(1);
	EXPECT_EQ(QStringList({"rendererSettingsWidth", "lockAspectCheckBox", "linearScale", "filmIso", "whitepoint_x_spin",
	                       "zoomSlider", "zoomCombo", "ResetZoomButton", "WhiteBalanceResetButton",
	                       "ResponseFunctionComboBox", "GPUSelectionComboBox", "resolutionCombo", "resolutionCombo"}),
	          w.calls);

	// The selectors drive their stacks.
	w.tonemappingSelector->addItems({"Linear", "Reinhard", "Camera"});
	// No slot of FormWindow switches the page, so the connection must come from the form. Adding
	// the three names has already selected index 0; moving to 2 must bring up the third page.
	w.tonemappingSelector->setCurrentIndex(2);
	EXPECT_EQ(w.tonemappingCamera, w.stackedWidget_2->currentWidget());
	// The stack starts with six pages while the selector gets five names, so the page without a
	// name has to go first. Otherwise index 2 would show RtControlsPage instead of
	// LightLayersPage, and later indices would be off by one. Removing a page from the stack does
	// not delete it.
	w.stackedWidget->removeWidget(w.RtControlsPage);
	w.stackSelector->addItems({"Imaging", "Render Settings", "Light Layers", "Network Rendering", "Render Log"});
	const QWidget* pages[] = {w.ToneMappingPage, w.RendererSettingsPage, w.LightLayersPage, w.NetworkRenderingPage,
	                          w.RenderProgressPage};
	// Adding the names left the selector at 0, so counting down from 4 makes each step a real
	// change of index. The step back to 0 is then checked too, rather than being true from the
	// start.
	for(int i = 4; i >= 0; --i)
	{
		w.stackSelector->setCurrentIndex(i);
		EXPECT_EQ(pages[i], w.stackedWidget->currentWidget()) << i;
	}
}

TEST(MainWindowForm, TabOrder)
{
	FormWindow w;
	// The expected order of keyboard focus. Each widget is compared only with its successor, so
	// inserting one in the form's tab order breaks one pair, and the failure names the widget
	// before the gap.
	const QWidget* chain[] = {w.stackSelector,
	                          w.ResponseFunctionComboBox,
	                          w.evAdjust,
	                          w.filmIso,
	                          w.CameraToneMappingResetButton,
	                          w.linearScale,
	                          w.LinearToneMappingResetButton,
	                          w.preScale,
	                          w.postScale,
	                          w.reinhardBurn,
	                          w.ReinhardToneMappingResetButton,
	                          w.workingMasterCheckBox,
	                          w.renderProgressPlainTextEdit,
	                          w.clientTableView,
	                          w.layerScrollArea,
	                          w.graphicsView};
	// Sixteen widgets give fifteen pairs. The bound is written with i + 1 so that the last widget
	// is only ever a successor; its own next widget is not checked.
	for(size_t i = 0; i + 1 < std::size(chain); ++i)
	{
		// Spin boxes hand the focus chain to their line edits, which come right after them.
		const QWidget* next = chain[i]->nextInFocusChain();
		// Skips direct children of the current widget. From evAdjust the chain first reaches its
		// line edit, whose parent is evAdjust, and then filmIso, which is the one compared.
		while(next && next->parentWidget() == chain[i])
			next = next->nextInFocusChain();
		EXPECT_EQ(chain[i + 1], next) << chain[i]->objectName().toStdString();
	}
}

// The grabs are written for a person to look at; each must also be the widget's whole area, painted
// (more than one colour).
TEST(MainWindowForm, GrabsForInspection)
{
	FormWindow w;
	// Showing the window makes its layouts run, so the widgets grabbed below have their real
	// sizes.
	w.show();
	struct Shot
	{
		// Index into stackedWidget, selected before the grab. This test keeps all six pages, so
		// index 2 is still RtControlsPage here.
		int page;
		// Points to the window or to a widget it owns, so a shot must not outlive w.
		QWidget* widget;
		const char* name;
	} shots[] = {{0, &w, "MainWindow"},
	             {1, &w, "MainWindow_render_settings"},
	             {2, w.cameraControls, "CameraControls"},
	             {2, w.timelineControl, "Timeline"},
	             {2, w.histogramWidget, "Histogram"}};
	for(const Shot& s : shots)
	{
		w.stackedWidget->setCurrentIndex(s.page);
		const QImage grab = QtTestEnvironment::saveGrab(*s.widget, s.name);
		// A grab is measured in device pixels and a widget in logical ones. At a device pixel
		// ratio of 2, a window of 1083 by 831 must give an image of 2166 by 1662.
		EXPECT_EQ(s.widget->size() * s.widget->devicePixelRatio(), grab.size()) << s.name;
		// Every third pixel in both directions is sampled, and both loops stop at the second
		// colour, so a painted widget costs little. A blank image of 1083 by 831 takes 361 times
		// 277 samples. An empty image leaves the set empty and fails as well.
		std::set<QRgb> colours;
		for(int y = 0; y < grab.height() && colours.size() < 2; y += 3)
			for(int x = 0; x < grab.width() && colours.size() < 2; x += 3)
				colours.insert(grab.pixel(x, y));
		EXPECT_GE(colours.size(), 2u) << s.name << " is blank";
	}
}

namespace
{
// A slot in the removed text form of a combo box's index signal: connecting by name warns, and the
// test environment turns that warning into a failure.
class StaleSlotWindow : public QWidget
{
	Q_OBJECT
public:
	// The combo box must have its name before the connecting call, which finds children by object
	// name. The window is its parent and deletes it.
	StaleSlotWindow()
	{
		(new QComboBox(this))->setObjectName("combo");
		QMetaObject::connectSlotsByName(this);
	}
private Q_SLOTS:
	// Never runs, because no signal matches its signature. It only has to be declared as a slot
	// for the lookup to come across it.
	void on_combo_currentIndexChanged(const QString&) {}
};

void connectStaleSlot()
{
	// The constructor does the connecting, so the failure has been raised before this window is
	// destroyed and falls within the statement that the test watches.
	StaleSlotWindow w;
}
} // namespace

TEST(MainWindowForm, ConnectWarningsFail)
{
	// The macro intercepts failures raised by the statement and passes only for exactly one
	// non-fatal failure containing this text. Silence from the test environment would therefore
	// fail here, and so would a change in how Qt words the warning.
	EXPECT_NONFATAL_FAILURE(connectStaleSlot(), "No matching signal for on_combo_currentIndexChanged");
}

#include "MainWindowForm_test.moc"
