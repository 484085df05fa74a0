/*
 * Checks that the camera panel's boxes, slider and lock agree with the CameraSettings it emits and
 * with the camera elements it loads. Each test builds its own CameraControls, changes widgets or
 * passes in parsed XML, then reads the widgets or the last emitted record. The boxes for sensor
 * width, focal length and lens shifts hold millimetres, while the record holds metres.
 */
#include "qt/CameraControls.h"
#include "scene_model/TavrinSceneParseUtils.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <tinyxml.h>

namespace
{
// Unpacks the newest emission; the spy must hold at least one, so callers have to trigger a signal
// first.
CameraSettings last(QSignalSpy& spy)
{
	return spy.last()[0].value<CameraSettings>();
}

// The elements belong to the returned document, so a caller keeps it in a variable for as long as
// it uses RootElement().
TiXmlDocument parse(const std::string& xml)
{
	TiXmlDocument doc;
	doc.Parse(xml.c_str());
	return doc;
}
} // namespace

TEST(CameraControls, RecordAfterConstruction)
{
	CameraControls c;
	// 2 * atan(18 / 36) is 53.13 degrees: sensor width and focal length both start at 36 mm.
	EXPECT_NEAR(53.13, c.fovSpin->value(), 1e-9);
	QSignalSpy spy(&c, &CameraControls::cameraSettingsChanged);
	c.settingsChanged();
	ASSERT_EQ(1, spy.count());
	const CameraSettings s = last(spy);
	// The radius is the lens distance over twice the f-number, so f/16 gives 0.036 / 32 =
	// 0.001125.
	EXPECT_NEAR(0.001125, s.aperture_radius, 1e-12);
	EXPECT_EQ(10.0, s.focus_distance);
	EXPECT_NEAR(0.036, s.sensor_width, 1e-12);
	EXPECT_EQ(0.0, s.unused);
	EXPECT_NEAR(0.036, s.lens_sensor_dist, 1e-12);
	EXPECT_NEAR(0.01, s.exposure_duration, 1e-12);
	EXPECT_EQ(0.0, s.lens_shift_up);
	EXPECT_EQ(0.0, s.lens_shift_right);
}

TEST(CameraControls, FovFocalLengthAndSensorWidthFollowEachOther)
{
	CameraControls c;
	QSignalSpy spy(&c, &CameraControls::cameraSettingsChanged);
	c.fovSpin->setValue(60);
	// 18 / tan(30 degrees) = 31.177, rounded to the box's two decimals.
	EXPECT_NEAR(31.18, c.focalLengthSpin->value(), 1e-9);
	EXPECT_EQ(1, spy.count()); // the recomputed box does not set off another round

	c.fovSpin->setValue(0.2); // asks for 10313 mm
	EXPECT_EQ(10000.0, c.focalLengthSpin->value());

	c.focalLengthSpin->setValue(1);
	// atan(1000 / 1) is about 89.94 degrees, so this pair goes past the cap and the emitted lens
	// distance becomes 1 / tan(87 degrees) instead of the 0.001 m typed in.
	c.sensorWidthSpin->setValue(2000);
	const CameraSettings s = last(spy);
	EXPECT_NEAR(0.0524, s.lens_sensor_dist, 5e-5); // half angle capped at 87 degrees
	EXPECT_NEAR(2.0 / (2.0 * std::tan(1.51843645)), s.lens_sensor_dist, 1e-12);
}

TEST(CameraControls, FStopSliderAndSpin)
{
	CameraControls c;
	c.fStopSlider->setValue(25);
	EXPECT_DOUBLE_EQ(2.5, c.fStopSpin->value());
	// The slider counts tenths of an f-number: 25.4 becomes 25. Its range of 10 to 640 is narrower
	// than the box's, so the box has to keep 0.5 while the slider stops at 10.
	c.fStopSpin->setValue(2.54);
	EXPECT_EQ(25, c.fStopSlider->value());
	c.fStopSpin->setValue(0.5);
	EXPECT_EQ(10, c.fStopSlider->value());
	EXPECT_DOUBLE_EQ(0.5, c.fStopSpin->value());
	c.fStopSpin->setValue(100);
	EXPECT_EQ(640, c.fStopSlider->value());
}

TEST(CameraControls, LockDisablesAndSilences)
{
	CameraControls c;
	QSignalSpy spy(&c, &CameraControls::cameraSettingsChanged);
	QSignalSpy pick(&c, &CameraControls::pickFocusPoint);
	c.lockCameraCheckbox->setChecked(true);
	EXPECT_FALSE(c.fStopSlider->isEnabled());
	EXPECT_FALSE(c.focusToolButton->isEnabled());
	EXPECT_FALSE(c.targetDistanceSpin->isEnabled());
	EXPECT_TRUE(c.lockCameraCheckbox->isEnabled());
	c.targetDistanceSpin->setValue(3.0);
	TiXmlDocument doc = parse("<camera><sensor_width>0.05</sensor_width></camera>");
	c.SetCameraSettings(doc.RootElement());
	EXPECT_EQ(0, spy.count());
	c.lockCameraCheckbox->setChecked(false);
	EXPECT_TRUE(c.exposureSpin->isEnabled());
	EXPECT_EQ(0, spy.count()); // unlocking emits nothing
	c.focusToolButton->click();
	EXPECT_EQ(1, pick.count());
}

TEST(CameraControls, CameraElementCases)
{
	{
		CameraControls c;
		TiXmlDocument doc = parse("<camera><aperture_radius>0.001</aperture_radius>"
		                          "<exposure_duration>0</exposure_duration></camera>");
		c.SetCameraSettings(doc.RootElement());
		EXPECT_DOUBLE_EQ(18.0, c.fStopSpin->value()); // 0.036 / 0.002
		// A zero exposure has no reciprocal, so the box stays at its starting 100.
		EXPECT_EQ(100.0, c.exposureSpin->value());
		EXPECT_EQ(36.0, c.focalLengthSpin->value());
	}
	{
		CameraControls c;
		QSignalSpy spy(&c, &CameraControls::cameraSettingsChanged);
		TiXmlDocument doc = parse(
		    "<camera><focus_distance>2.5</focus_distance><lens_shift_right_distance>0.002</lens_shift_right_distance>"
		    "<lens_shift_up_distance>-0.001</lens_shift_up_distance><exposure_duration>0.004</exposure_duration>"
		    "<aperture_radius>0</aperture_radius><sensor_width>0.024</sensor_width>"
		    "<lens_sensor_dist>0.05</lens_sensor_dist></camera>");
		c.SetCameraSettings(doc.RootElement());
		EXPECT_EQ(50.0, c.focalLengthSpin->value());
		EXPECT_EQ(24.0, c.sensorWidthSpin->value());
		EXPECT_EQ(128.0, c.fStopSpin->value()); // infinite f-number held at the maximum
		EXPECT_EQ(250.0, c.exposureSpin->value());
		EXPECT_EQ(-1.0, c.shiftUpSpin->value());
		EXPECT_EQ(2.0, c.shiftRightSpin->value());
		EXPECT_EQ(2.5, c.targetDistanceSpin->value());
		EXPECT_NEAR(2.0 * std::atan(24.0 / 100.0) * 57.29577957855229, c.fovSpin->value(), 0.005);
		EXPECT_GE(spy.count(), 7);
		const CameraSettings s = last(spy);
		EXPECT_NEAR(0.002, s.lens_shift_right, 1e-12);
		EXPECT_EQ(2.5, s.focus_distance);
	}
	{
		CameraControls c;
		c.SetCameraSettings(nullptr);
		TiXmlDocument doc = parse("<camera><sensor_width>0.03</sensor_width><aperture_radius>x</aperture_radius>"
		                          "<focus_distance>7</focus_distance></camera>");
		// The valid sensor width comes before the bad aperture text, so applying values while
		// still parsing would leave 30 here.
		const double sensor_width = c.sensorWidthSpin->value();
		EXPECT_THROW(c.SetCameraSettings(doc.RootElement()), Tavrin::TavrinSceneParseUtilsExcep);
		EXPECT_EQ(sensor_width, c.sensorWidthSpin->value()); // nothing applied, not even before the fault
		EXPECT_NE(30.0, c.sensorWidthSpin->value());
		EXPECT_EQ(10.0, c.targetDistanceSpin->value());
	}
}
