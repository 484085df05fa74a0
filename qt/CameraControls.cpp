/*
 * Turns the panel's controls into a thin-lens camera and fills them from a scene's camera element.
 * An edit enters at onSpinChanged or onSliderChanged, which adjust the dependent control with its
 * signals blocked and then call settingsChanged to emit the camera. Focal length and sensor width
 * determine the result; the field of view is a derived display that, when edited, is converted to
 * a focal length first.
 */
#include "qt/CameraControls.h"

#include "scene_model/TavrinSceneParseUtils.h"

#include <QSignalBlocker>
#include <cmath>
#include <tinyxml.h>

namespace
{
const double deg_to_rad = 0.0174532925;
const double rad_to_deg = 57.29577957855229;
} // namespace

CameraControls::CameraControls(QWidget* parent)
    : QWidget(parent)
{
	setupUi(this);
	QDoubleSpinBox* spins[] = {fStopSpin,      fovSpin,     sensorWidthSpin, focalLengthSpin,
	                           shiftRightSpin, shiftUpSpin, exposureSpin,    targetDistanceSpin};
	for(QDoubleSpinBox* s : spins)
		connect(s, &QDoubleSpinBox::valueChanged, this, &CameraControls::onSpinChanged);
	connect(fStopSlider, &QSlider::valueChanged, this, &CameraControls::onSliderChanged);
	// Makes the field of view agree with the initial focal length and sensor width, without
	// emitting a camera.
	FocalLengthChanged(focalLengthSpin->value());
}

// Keeps the sensor width and solves for the focal length: 36 mm at 90 degrees gives 18 mm.
// Blocking the signal stops the rounded result from coming back and altering the angle just
// entered.
void CameraControls::FovChanged(double fov)
{
	const QSignalBlocker block(focalLengthSpin);
	focalLengthSpin->setValue(sensorWidthSpin->value() / (2.0 * std::tan(fov * deg_to_rad * 0.5)));
}

// The focal length stays and the angle follows: 36 mm wide at 50 mm gives about 39.6 degrees.
void CameraControls::SensorWidthChanged(double w)
{
	const QSignalBlocker block(fovSpin);
	fovSpin->setValue(2.0 * std::atan(w / (2.0 * focalLengthSpin->value())) * rad_to_deg);
}

void CameraControls::FocalLengthChanged(double f)
{
	const QSignalBlocker block(fovSpin);
	fovSpin->setValue(2.0 * std::atan(sensorWidthSpin->value() / (2.0 * f)) * rad_to_deg);
}

void CameraControls::onSpinChanged()
{
	QObject* s = sender();
	if(s == fStopSpin)
	{
		// The slider counts tenths and the cast truncates, so 5.65 becomes 56. Unblocked, the
		// slider would write 5.6 back over the 5.65.
		const QSignalBlocker block(fStopSlider);
		fStopSlider->setValue((int)(fStopSpin->value() * 10.0));
	}
	else if(s == sensorWidthSpin)
		SensorWidthChanged(sensorWidthSpin->value());
	else if(s == focalLengthSpin)
		FocalLengthChanged(focalLengthSpin->value());
	else if(s == fovSpin)
		FovChanged(fovSpin->value());
	settingsChanged();
}

void CameraControls::onSliderChanged()
{
	if(sender() == fStopSlider)
	{
		const QSignalBlocker block(fStopSpin);
		fStopSpin->setValue((double)((float)fStopSlider->value() / 10.0f));
	}
	settingsChanged();
}

void CameraControls::settingsChanged()
{
	if(lockCameraCheckbox->isChecked())
		return;
	const double f = focalLengthSpin->value() / 1000.0;
	const double w = sensorWidthSpin->value() / 1000.0;
	const double n = fStopSpin->value();
	const double e = exposureSpin->value();
	const double d = targetDistanceSpin->value();
	const double fov = 2.0 * std::atan(0.5 * w / f);
	// Caps the full angle at 3.0368729 rad, about 174 degrees. Below the cap l comes out equal to
	// f; above it l stays near w / 38.2, about 0.94 mm for a 36 mm sensor.
	const double half_angle = fov > 3.0368729 ? 1.51843645 : fov / 2.0;
	const double l = w / (2.0 * std::tan(half_angle));

	CameraSettings c;
	// The f-number is lens distance over aperture diameter, hence the 2 for a radius: 50 mm at f/2
	// gives 0.0125 m.
	c.aperture_radius = l / (2.0 * n);
	c.focus_distance = d;
	c.sensor_width = w;
	c.unused = 0.0;
	c.lens_sensor_dist = l;
	// The panel holds the reciprocal of the time: 200 means 0.005 s.
	c.exposure_duration = 1.0 / e;
	c.lens_shift_up = shiftUpSpin->value() / 1000.0;
	c.lens_shift_right = shiftRightSpin->value() / 1000.0;
	Q_EMIT cameraSettingsChanged(c);
}

CameraControls::CameraElementValues CameraControls::readCameraElement(const TiXmlElement& camera)
{
	using Tavrin::TavrinSceneParseUtils;
	// Tests for the child first, so an absent one gives an empty value and parseDouble runs only
	// on those present.
	auto read = [&](const char* name)
	{
		return camera.FirstChildElement(name) ? std::optional<double>(TavrinSceneParseUtils::parseDouble(camera, name))
		                                      : std::nullopt;
	};
	CameraElementValues v;
	v.lens_sensor_dist = read("lens_sensor_dist");
	v.sensor_width = read("sensor_width");
	v.aperture_radius = read("aperture_radius");
	v.exposure_duration = read("exposure_duration");
	v.lens_shift_up = read("lens_shift_up_distance");
	v.lens_shift_right = read("lens_shift_right_distance");
	v.focus_distance = read("focus_distance");
	return v;
}

void CameraControls::setCameraElementValues(const CameraElementValues& v)
{
	// The 0.036 m fallback serves only the f-number below, when an aperture comes without a lens
	// distance; the focal length control is then left alone.
	const double l = v.lens_sensor_dist.value_or(0.036);
	if(v.lens_sensor_dist)
		focalLengthSpin->setValue(l * 1000.0);
	if(v.sensor_width)
		sensorWidthSpin->setValue(*v.sensor_width * 1000.0);
	if(v.aperture_radius)
		fStopSpin->setValue(l / (2.0 * *v.aperture_radius));
	// A zero or negative duration has no usable reciprocal and leaves the exposure as it was.
	if(v.exposure_duration && *v.exposure_duration > 0.0)
		exposureSpin->setValue(1.0 / *v.exposure_duration);
	if(v.lens_shift_up)
		shiftUpSpin->setValue(*v.lens_shift_up * 1000.0);
	if(v.lens_shift_right)
		shiftRightSpin->setValue(*v.lens_shift_right * 1000.0);
	if(v.focus_distance)
		targetDistanceSpin->setValue(*v.focus_distance);
}

void CameraControls::SetCameraSettings(const TiXmlElement* camera)
{
	if(camera)
		setCameraElementValues(readCameraElement(*camera));
}

// Disabling stops user edits only; values set from code still change the controls, and
// settingsChanged checks the box itself to keep them from being announced.
void CameraControls::on_lockCameraCheckbox_stateChanged(int state)
{
	const bool enabled = state != Qt::Checked;
	QWidget* widgets[] = {fStopSlider, fStopSpin,      exposureSpin, focalLengthSpin,    sensorWidthSpin,
	                      fovSpin,     shiftRightSpin, shiftUpSpin,  targetDistanceSpin, focusToolButton};
	for(QWidget* w : widgets)
		w->setEnabled(enabled);
}

void CameraControls::on_focusToolButton_clicked()
{
	Q_EMIT pickFocusPoint();
}
