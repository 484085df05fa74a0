#pragma once

#include "qt/CameraSettings.h"
#include "ui_CameraControls.h"

#include <QWidget>
#include <optional>

class TiXmlElement;

// The camera panel: f-number, exposure, focal length, sensor width, field of view, focus distance and
// lens shifts. Field of view, focal length and sensor width follow each other; every edit announces
// the whole camera through cameraSettingsChanged unless the lock box is ticked.
class CameraControls : public QWidget, public Ui_CameraControls
{
	Q_OBJECT
public:
	explicit CameraControls(QWidget* parent = nullptr);

	// The numbers of a scene's camera element that the panel shows; an absent child has none.
	struct CameraElementValues
	{
		std::optional<double> lens_sensor_dist, sensor_width, aperture_radius, exposure_duration, lens_shift_up,
		    lens_shift_right, focus_distance;
	};
	// Throws Tavrin::TavrinSceneParseUtilsExcep on an unreadable number.
	static CameraElementValues readCameraElement(const TiXmlElement& camera);
	// Fills the panel from the values, with the signals live.
	void setCameraElementValues(const CameraElementValues& values);
	// Both of the above for a scene's camera element (null: nothing); an unreadable number throws before
	// anything is applied.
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
