#pragma once

#include "qt/CameraSettings.h"
#include "qt/Tonemapping.h"
#include "qt/renderer/SceneSettings.h"
#include "qt/renderer/TavrinInterfaceHandle.h"
#include "render/GPUDeviceInfo.h"
#include "render/Settings.h"
#include "ui_MainWindow.h"
#include "utils/ArgumentParser.h"
#include "utils/Vec2.h"
#include "utils/Vec3.h"

#include <QMainWindow>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

class ClientTableModel;
class LayerControl;
class QGraphicsPixmapItem;
class QGraphicsScene;
class QGraphicsTextItem;
class QSettings;
class QTimer;
class QVBoxLayout;
class TiXmlElement;
class UpdatingImageFrame;
class WheelEventFilter;

// The graphical program's main window: opens scenes, starts, pauses and stops renders through one
// embedding-interface object, drains the interface's messages every 200 ms, shows the picture and
// the statistics, edits the tone mapping live and saves pictures. GUI thread only.
class MainWindow final : public QMainWindow, public Ui::MainWindow
{
	Q_OBJECT
public:
	enum RenderState
	{
		Idle,
		Rendering,
		Paused
	};

	MainWindow(const std::string& base_dir, const std::string& appdata_dir, const ArgumentParser& args,
	           QWidget* parent = nullptr);
	~MainWindow() override;

	void initialize();
	// The folder the program was started in: where the file dialogs start before a folder is remembered.
	void setStartFolder(const std::string& dir) { start_dir = dir; }

	// Opens a scene or packed scene file, replacing (and closing) the open scene; false, with the
	// reason shown once, when the file cannot be opened as a scene (it cannot be read, or one of its
	// settings is wrong): the window then stays as it was, the open scene and its render kept.
	bool openScene(const std::string& path);
	void startRendering(const std::string& resume_path);
	void stopRendering();
	void pauseRendering();
	void resumeRendering();
	void closeScene();

	bool askUserForQuit();
	bool askUserForCloseScene();
	// Whether another scene may replace the open one: no scene is open, or the user agreed to close it.
	bool mayReplaceScene();

	// The render-settings fragment and the argument vector of the next render.
	std::string buildRenderSettingsFragment() const;
	std::vector<std::string> buildRenderArgs(const std::string& fragment, const std::string& resume_path) const;

	void addFileNameToRecentFilesList(const QString& path);
	void buildRecentFileMenu();

	void processGUISettingsXML(const std::string& xml);

	void addRendererSettingElements(TiXmlElement& elem) const;
	// Writes the current scene with the window's edits and absolute file references; the saved file
	// becomes the current scene. Throws Tavrin::Exception.
	void saveCurrentSceneToTVS(const std::string& path);
	void saveCurrentSceneToPTVS(const std::string& path);
	// A fresh folder below the temporary folder for unpacking one packed scene: "tavrin_temp_dir_" and
	// the seconds since 1970, then "_1", "_2", ... until the name is unused. Never an existing folder.
	std::string makeUnpackFolder() const;

	void showSceneErrorDialog(const std::string& message);
	// The scene error dialog's HTML for a message: escaped values and a percent-encoded mail body.
	QString sceneErrorHtml(const std::string& message) const;

	void updateGraphics();
	void updateResolutionComboBox();
	void setWheelFiltering(QWidget* root);
	void loadCurrentTheme();
	void initGPUControls();
	// The details GPUInfoLabel shows for one device.
	static QString gpuDeviceDescription(const gpuDeviceInfo& device);
	// False when the picture could not be copied (the previous one stays).
	bool copyTavrinImage();
	// An opaque RGB32 picture of w x h bytes triples, filled line by line.
	static QImage imageFromRGB(const unsigned char* rgb, uint32_t w, uint32_t h);
	// Writes the shown picture; the error text, or empty on success.
	std::string saveImageToPath(const std::string& path);
	// Why the render image cannot resume a scene of these settings (read, not yet taken), or empty.
	std::string resumeProblem(const std::string& tvi_path, const SceneSettings& scene) const;
	// The path a save dialog returned, with the selected filter's extension ("PNG (*.png)" gives
	// ".png") appended when its file name has none.
	static std::string withFilterExtension(const std::string& path, const QString& filter);
	// The picture pixels a selection (in picture coordinates, any direction) covers.
	static QRect pixelRectOfSelection(const QRectF& selection);

	RenderState getRenderState() const { return render_state; }
	TavrinInterface* getInterface() const { return interface.get(); }
	const std::string& getScenePath() const { return scene_path; }
	QSettings* getSettings() const { return settings; }
	double getRefreshPeriod() const { return refresh_period; }
	bool closeOnHalt() const { return close_on_halt; }
	QGraphicsPixmapItem* getPictureItem() const { return picture_item; }
	QGraphicsPixmapItem* getLogoItem() const { return logo_item; }
	QGraphicsTextItem* getCaptionItem() const { return caption_item; }
	UpdatingImageFrame* getUpdatingImageFrame() const { return updating_image_frame; }
	const std::vector<LayerControl*>& getLayerControls() const { return layer_controls; }
	int getLogMessageCount() const { return log_message_count; }
	const std::string& getTempDir() const { return temp_dir; }
	const Vec3<double>& getCameraMoveOffset() const { return camera_move_offset; }
	const Vec2<double>& getCameraTurnOffset() const { return camera_turn_offset; }

	bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
	void resolutionChanged(int w, int h);

public Q_SLOTS:
	void timerEvent();
	void tonemappingTimerEvent();
	void resolutionChangedSlot(int w, int h);
	void setViewZoom(int v);
	void onViewZoomed(int step);
	void recentFileSlot();
	void onBackgroundModeStateChanged(int state);
	void updateFocusPoint(double x, double y);
	void tonemappingChanged();
	void layerControlsReset();
	void setRealtime(bool realtime, double fps);
	void cameraMoved(Vec3<double> translation, Vec2<double> rotation);
	void cameraSettingsChanged(CameraSettings camera_settings);

private Q_SLOTS:
	void on_actionOpen_triggered();
	void on_actionClose_triggered();
	void on_actionRender_triggered();
	void on_actionPause_triggered();
	void on_actionStop_triggered();
	void on_actionSaveImage_triggered();
	void on_actionResume_Render_from_TVI_triggered();
	void on_actionExit_triggered();
	void on_actionUpdate_Image_triggered();
	void on_actionAbout_triggered();
	void on_actionNetwork_Render_triggered();
	void on_actionShow_Scene_File_triggered();
	void on_actionShow_Render_Folder_triggered();
	void on_actionShowOptionsDialog_triggered();
	void on_actionReset_Layout_triggered();
	void on_actionSave_Scene_triggered();
	void on_actionCopy_triggered();
	void on_actionZoom_In_triggered();
	void on_actionZoom_Out_triggered();
	void on_actionCopy_Selection_triggered();
	void on_actionPack_Tavrin_Scene_triggered();
	void on_actionPack_Tavrin_Material_triggered();
	void on_actionUnpack_Tavrin_Scene_triggered();
	void on_rendererSettingsWidth_valueChanged(int w);
	void on_rendererSettingsHeight_valueChanged(int h);
	void on_lockAspectCheckBox_stateChanged(int state);
	void on_resolutionCombo_currentIndexChanged(int index);
	void on_apertureDiffractionCheckBox_stateChanged(int state);
	void on_tonemappingSelector_currentIndexChanged(int index);
	void on_linearScale_valueChanged(double v);
	void on_preScale_valueChanged(double v);
	void on_postScale_valueChanged(double v);
	void on_reinhardBurn_valueChanged(double v);
	void on_evAdjust_valueChanged(double v);
	void on_filmIso_valueChanged(double v);
	void on_ResponseFunctionComboBox_currentIndexChanged(int index);
	void on_LinearToneMappingResetButton_clicked();
	void on_ReinhardToneMappingResetButton_clicked();
	void on_CameraToneMappingResetButton_clicked();
	void on_whitepoint_x_spin_valueChanged(double v);
	void on_whitepoint_y_spin_valueChanged(double v);
	void on_WhiteBalanceComboBox_currentIndexChanged(int index);
	void on_WhiteBalanceResetButton_clicked();
	void on_gpuAccelerationCheckBox_stateChanged(int state);
	void on_GPUSelectionComboBox_currentIndexChanged(int index);
	void on_zoomSlider_valueChanged(int v);
	void on_zoomCombo_currentIndexChanged(int index);
	void on_ResetZoomButton_clicked();

protected:
	void closeEvent(QCloseEvent* event) override;
	void dragEnterEvent(QDragEnterEvent* event) override;
	void dropEvent(QDropEvent* event) override;

private:
	double stopwatchElapsed() const;
	void restartStopwatch();
	void drainMessages(bool& halt, bool& image_ready, bool& stop);
	// The statistics part of the status line, from the interface's counters (needs an interface).
	QString statusSuffix(bool with_countdown) const;
	void scheduleTonemap();
	void doTonemap();
	// Sends the white point, aperture diffraction, the light layers (an empty list only when asked)
	// and the current tone mapping to the core, one fragment each.
	void sendImagingState(bool with_empty_layers);
	// Makes the tone mapping the current one and the reset values, and shows it in the panel.
	void showTonemapping(const Gui::Tonemapping& tm);
	void flushLayerControlsAndLayout();
	void applyZoom(int v);
	void processElement(TiXmlElement& elem, const std::string& scene_dir, bool& renderer_settings_found);
	void setCameraResponseComboBoxIndexForPath(const std::string& path);
	void packFile(bool is_scene);
	// Shows a file or folder in the desktop's file manager, or says why it cannot.
	void revealInFileManager(const std::string& path);
	// The folder stored under a settings key, or the start folder while none is stored.
	QString dialogFolder(const char* key) const;
	// Reads a scene or packed scene file whole (unpacking a packed one) without changing the window: the
	// scene file and its settings; false, with the reason shown, when it cannot be opened as a scene.
	bool readScene(const std::string& path, std::string& scene_file, SceneSettings& scene);
	// Makes a scene read by readScene the window's scene, closing the open one.
	void takeScene(const std::string& path, const std::string& scene_file, const SceneSettings& scene);
	void applySceneSettings(const SceneSettings& scene);
	// Whether a scene opened from the path is the one named on the command line, whose outputs
	// ("-o", "-tvio", "-uexro", "-texro") and resumed image ("-r") its renders use.
	bool isCommandLineScene(const std::string& path) const;
	// After a core error: the status says what failed; a render that had no samples leaves nothing to
	// develop or save, and its scene leaves Recent Scenes.
	void showRenderFailure(const std::string& error);
	// Tells the user which outputs of the command line the render will not write (the core's notes).
	void showUnwrittenOutputs();
	void removeFileNameFromRecentFilesList(const QString& path);
	// Shows the view's zoom in the zoom box and the slider (the nearest step), leaving the zoom as it is.
	void showViewZoom();
	// Whether the held interface's core still serves commands; false (with the status line saying so)
	// when the core has ended and nothing it is asked will be answered.
	bool coreServes();
	// Releases the interface; saves asked of it are no longer awaited.
	void releaseInterface();
	// The awaited saves of the kind when the error is the core's answer that a requested save failed
	// (the reason then in reason); null for any other error.
	std::deque<std::string>* failedSave(const std::string& error, std::string& reason);

	std::vector<gpuDeviceInfo> gpu_devices;
	QTimer* pump_timer = nullptr;
	QTimer* tonemapping_timer = nullptr;
	QGraphicsScene* graphics_scene = nullptr;
	QGraphicsPixmapItem* logo_item = nullptr;
	QGraphicsTextItem* caption_item = nullptr;
	QGraphicsPixmapItem* picture_item = nullptr;
	double aspect = 1.0;
	UpdatingImageFrame* updating_image_frame = nullptr;
	RenderState render_state = Idle;
	TavrinInterfaceHandle interface;
	float camera_move_scale = 0.085f;
	float camera_turn_scale = -0.01f;
	Vec3<double> camera_move_offset = Vec3<double>(0.0, 0.0, 0.0);
	Vec2<double> camera_turn_offset = Vec2<double>(0.0, 0.0);
	std::string scene_path;
	std::string opened_path;                // the path the scene was opened by (the packed file for a packed scene)
	bool command_line_scene_closed = false; // a scene other than the command line's has been opened
	QSettings* settings = nullptr;
	Gui::Tonemapping* current_tonemapping = nullptr;
	Gui::Tonemapping reset_tonemapping;
	std::string base_dir;
	std::string appdata_dir;
	std::string temp_dir;
	std::string start_dir;
	double default_whitepoint_x = 0.0;
	double default_whitepoint_y = 0.0;
	std::string default_white_balance;
	int log_message_count = 0;
	std::vector<LayerControl*> layer_controls;
	QVBoxLayout* layer_layout = nullptr;
	ArgumentParser args;
	ClientTableModel* client_table_model = nullptr;
	bool recent_menu_dirty = false;
	bool scene_settings_applied = false;
	bool initialised = false;
	double stopwatch_start = 0.0;
	double stopwatch_accumulated = 0.0;
	double base_refresh_period = 2.0;
	double refresh_period = 2.0;
	QString status_suffix;
	std::ofstream logfile;
	WheelEventFilter* wheel_filter = nullptr;
	Settings network_settings;
	bool close_on_halt = false;
	bool metropolis = false;
	bool bidirectional = true;
	int render_mode_index = 0;
	int gpu_mode_index = 0;
	std::string meta_exporter, meta_created_date, meta_author, meta_description;
	// Paths of the render images and EXRs the core was asked to save and has not answered yet.
	std::deque<std::string> pending_tvi_saves, pending_exr_saves;
	// The core's notes of outputs it will not write, not yet shown.
	std::vector<std::string> unwritten_outputs;
	std::string render_error; // the core error that stops the render, acted on after the drain
	int pump_depth = 0;
	bool image_copy_pending = false;
};
