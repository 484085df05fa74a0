#pragma once

#include "qt/CameraControls.h"
#include "qt/Tonemapping.h"

#include <optional>
#include <set>
#include <string>
#include <utility>

class TiXmlElement;

// The settings the main window takes from the ini file and from a scene file with its includes, read
// whole before the window changes anything, so that a file with a setting that cannot be read is refused
// as a whole and leaves the window as it was. Later sources override earlier ones value by value (the ini
// file, the included files depth first in document order, then the scene file); a value no source names
// stays unset and leaves its widget alone.
struct SceneSettings
{
	// Each renderer_settings element gives both, 800 x 600 for sizes it does not name.
	std::optional<std::pair<int, int>> resolution;
	std::optional<int> super_sample_factor;
	std::optional<bool> aperture_diffraction, info_overlay, watermark, save_tvi, metropolis, bidirectional,
	    close_on_halt;
	std::optional<double> image_save_period;
	// Truncated toward zero; any value of 0 or below (no halt) is held as at least -1.
	std::optional<int> halt_samples_per_pixel, halt_time;

	// The last camera element read: the panel's numbers and its white point, with the white balance's
	// name when the point came from one.
	std::optional<CameraControls::CameraElementValues> camera;
	std::optional<std::pair<double, double>> white_point;
	std::optional<std::string> white_balance;
	// The last tonemapping element read.
	std::optional<Gui::Tonemapping> tonemapping;
	// The metadata of the last file read (the scene file itself).
	std::string exporter, created_date, author, description;

	// Reads a renderer_settings element over the values. Throws Tavrin::TavrinSceneParseUtilsExcep, also for
	// a halt condition beyond the largest whole number the window holds.
	void readRendererSettings(const TiXmlElement& e);
	// Reads a scene file (root "scene", or "scenedata" for an included one) and the files it includes over
	// the values. Throws Tavrin::Exception with the message to show: what is wrong and in which file.
	void readSceneFile(const std::string& path, bool is_include);

private:
	std::set<std::string> reading; // canonical paths of the files being read, so that an include cycle ends
};
