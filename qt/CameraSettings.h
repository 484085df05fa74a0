#pragma once

#include <QMetaType>

// The thin-lens camera as the camera panel announces it, in metres and seconds.
struct CameraSettings
{
	double aperture_radius;
	double focus_distance;
	double sensor_width;
	double unused; // always 0 from the camera panel
	double lens_sensor_dist;
	double exposure_duration;
	double lens_shift_up;
	double lens_shift_right;
};

Q_DECLARE_METATYPE(CameraSettings)
