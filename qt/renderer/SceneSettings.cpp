/*
 * Fills the settings from scene files by recursion and overwriting: a file's includes are read
 * before its own elements, so whatever the including file names wins. A renderer settings element
 * can also be applied alone, through the same routine the file reader uses. Parse, XML and white
 * balance errors leave the file reader as one exception type. A throw does not undo values already
 * stored, so the object is only meaningful after a read that returned normally.
 */
#include "qt/renderer/SceneSettings.h"

#include "qt/QtUtils.h"
#include "scene_model/TavrinSceneParseUtils.h"
#include "spectral/ColourSpaceConverter.h"
#include "utils/Exception.h"
#include "utils/FileUtils.h"
#include "utils/TavrinXMLDoc.h"

#include <QFileInfo>
#include <climits>
#include <cmath>
#include <cstdio>
#include <tinyxml.h>

namespace
{
using Tavrin::TavrinSceneParseUtils;

// A halt condition as the window's whole-number boxes hold it.
int haltValue(const TiXmlElement& e, const char* name)
{
	const double v = TavrinSceneParseUtils::parseDouble(e, name);
	// Negated so that a NaN, which fails every comparison, is refused along with values that are
	// too large.
	if(!(v <= (double)INT_MAX))
	{
		char text[64];
		std::snprintf(text, sizeof(text), "%g", v);
		throw Tavrin::TavrinSceneParseUtilsExcep(std::string(name) + " " + text +
		                                         " is more than the window can hold (at most 2147483647)." +
		                                         TavrinSceneParseUtils::positionSuffix(*e.FirstChildElement(name)));
	}
	// Clamping before the cast keeps hugely negative values within int's range: -1e12 gives -1,
	// -0.5 gives 0 and 10.9 gives 10.
	return v < -1.0 ? -1 : (int)v;
}
} // namespace

void SceneSettings::readRendererSettings(const TiXmlElement& e)
{
	auto has = [&](const char* name) { return e.FirstChildElement(name) != nullptr; };
	auto readBool = [&](const char* name, std::optional<bool>& field)
	{
		if(has(name))
			field = TavrinSceneParseUtils::parseBool(e, name);
	};
	// Unlike the settings below, an absent size is not left alone: after an include set 1920 x
	// 1080, an element naming only a width of 1280 yields 1280 x 600.
	const int h = TavrinSceneParseUtils::parseIntWithDefault(e, "height", 600);
	const int w = TavrinSceneParseUtils::parseIntWithDefault(e, "width", 800);
	resolution = std::make_pair(w, h);
	if(has("super_sample_factor"))
		super_sample_factor = TavrinSceneParseUtils::parseInt(e, "super_sample_factor");
	readBool("aperture_diffraction", aperture_diffraction);
	readBool("info_overlay", info_overlay);
	readBool("watermark", watermark);
	readBool("save_tvi", save_tvi);
	if(has("image_save_period"))
		image_save_period = TavrinSceneParseUtils::parseDouble(e, "image_save_period");
	readBool("metropolis", metropolis);
	readBool("bidirectional", bidirectional);
	if(has("halt_samples_per_pixel"))
		halt_samples_per_pixel = haltValue(e, "halt_samples_per_pixel");
	if(has("halt_time"))
		halt_time = haltValue(e, "halt_time");
	readBool("close_gui_on_halt", close_on_halt);
}

void SceneSettings::readSceneFile(const std::string& path, bool is_include)
{
	// Canonical paths make different spellings of one file compare equal. The result is empty for
	// a file that does not exist, which skips the cycle check.
	const std::string canonical = QtUtils::toTavString(QFileInfo(QtUtils::toQString(path)).canonicalFilePath());
	if(!canonical.empty() && reading.count(canonical))
		throw Tavrin::Exception("Include cycle: '" + path + "' includes itself.");
	// Removes the path on return and on a throw, so a file may be included twice side by side,
	// just not within itself. It is created after the cycle check, so a refused inner read leaves
	// the outer read's entry in place.
	struct Guard
	{
		std::set<std::string>& set;
		std::string key;
		~Guard()
		{
			if(!key.empty())
				set.erase(key);
		}
	} guard{reading, canonical};
	if(!canonical.empty())
		reading.insert(canonical);

	try
	{
		TavrinXMLDoc doc(path);
		const TiXmlElement* root = doc.getRootElement(is_include ? "scenedata" : "scene");
		// Include paths are joined to the folder of the file that names them, not to that of the
		// top scene.
		for(const TiXmlElement* inc = root->FirstChildElement("include"); inc; inc = inc->NextSiblingElement("include"))
			readSceneFile(
			    FileUtils::join(FileUtils::getDirectory(path), TavrinSceneParseUtils::parseString(*inc, "pathname")),
			    true);
		if(const TiXmlElement* rs = root->FirstChildElement("renderer_settings"))
			readRendererSettings(*rs);
		if(const TiXmlElement* cam = root->FirstChildElement("camera"))
		{
			camera = CameraControls::readCameraElement(*cam);
			// Explicit coordinates win: a white balance name beside them is not read.
			if(const TiXmlElement* wp = cam->FirstChildElement("white_point"))
			{
				const TiXmlElement& cc = TavrinSceneParseUtils::getChildElement(*wp, "chromaticity_coordinates");
				white_point = std::make_pair(TavrinSceneParseUtils::parseDouble(cc, "x"),
				                             TavrinSceneParseUtils::parseDouble(cc, "y"));
			}
			else
			{
				const std::string name = TavrinSceneParseUtils::parseString(*cam, "white_balance");
				try
				{
					const Vec2<double> xy = ColourSpaceConverter::getWhitepointForWhiteBalance(name);
					white_point = std::make_pair(xy.x, xy.y);
				}
				catch(ColourSpaceConverterExcep& e)
				{
					throw Tavrin::Exception("Error in the <camera/> element of '" + path + "'.\n\n" + e.what());
				}
				white_balance = name;
			}
		}
		if(const TiXmlElement* tm = root->FirstChildElement("tonemapping"))
			tonemapping = Gui::Tonemapping(*tm);
		// Cleared even without a metadata element, so nothing from an included file survives into
		// the including one.
		exporter.clear();
		created_date.clear();
		author.clear();
		description.clear();
		if(const TiXmlElement* md = root->FirstChildElement("metadata"))
			for(auto [name, field] : {std::pair<const char*, std::string*>{"exporter", &exporter},
			                          {"created_date", &created_date},
			                          {"author", &author},
			                          {"description", &description}})
				if(md->FirstChildElement(name))
					*field = TavrinSceneParseUtils::parseString(*md, name);
	}
	catch(Tavrin::TavrinSceneParseUtilsExcep& e)
	{
		throw Tavrin::Exception(e.what() + " (In file '" + path + "')");
	}
	catch(TavrinXMLDocExcep& e)
	{
		throw Tavrin::Exception(e.what());
	}
}
