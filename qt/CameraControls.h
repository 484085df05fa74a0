#pragma once

#include "qt/CameraSettings.h"
#include "ui_CameraControls.h"

#include <QWidget>

class TiXmlElement;

// The camera panel: f-number, exposure, focal length, sensor width, field of view, focus distance and
// lens shifts. Field of view, focal length and sensor width follow each other; every edit announces
// the whole camera through cameraSettingsChanged unless the lock box is ticked.
class CameraControls : public QWidget, public Ui_CameraControls
{
	Q_OBJECT
public:
	explicit CameraControls(QWidget* parent = nullptr);

	// Fills the panel from a scene's camera element (null: nothing), with the signals live. Throws
	// Tavrin::TavrinSceneParseUtilsExcep on an unreadable number, after the earlier children were applied.
	void SetCameraSettings(const TiXmlElement* camera);
	void initialize() {}

	void FovChanged(double fov);
	void SensorWidthChanged(double w);
	void FocalLengthChanged(double f);
	void settingsChanged();

Q_SIGNALS:
	void cameraSettingsChanged(CameraSettings camera_settings);
	void pickFocusPoint();

private Q_SLOTS:
	void onSliderChanged();
	void onSpinChanged();
	void on_lockCameraCheckbox_stateChanged(int state);
	void on_focusToolButton_clicked();
};
