/*
 * Turns camera and tone mapping elements into renderer objects, the camera in two stages. While
 * the document is read, parseCamera only checks positions and keeps a copy of the element with its
 * folder. buildCamera works from that copy later, because the sensor size depends on the image
 * size, supersampling and margin in the settings. It reads the obstacle map before the aperture,
 * since each aperture kind is constructed from it, and then moves the aperture into the new
 * Camera. Tone mappers need no second stage and are built at once. Failures reported by the
 * picture, aperture, tone mapper and camera classes are rethrown as SceneLoaderExcep.
 */
#include "geometry/Camera.h"
#include "geometry/CameraExcep.h"
#include "graphics/ApertureExcep.h"
#include "graphics/Bitmap.h"
#include "graphics/CameraToneMapper.h"
#include "graphics/CircularAperture.h"
#include "graphics/GeneratedAperture.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/Image.h"
#include "graphics/ImageAperture.h"
#include "graphics/ImageExcep.h"
#include "graphics/LinearToneMapper.h"
#include "graphics/PNGDecoder.h"
#include "graphics/ReinhardToneMapper.h"
#include "graphics/ToneMapperExcep.h"
#include "scene/AlignedNew.h"
#include "scene/CameraParseSettings.h"
#include "scene/SceneLoader.h"
#include "scene/World.h"
#include "spectral/ColourSpaceConverter.h"
#include "spectral/ColourSpaceConverterExcep.h"
#include "utils/FileUtils.h"
#include "utils/StringUtils.h"
#include "utils/TinyXmlWrapper.h"

#include <algorithm>
#include <cmath>

void SceneLoader::parseCamera(SceneLoaderArgs&, const TiXmlNode* camera, SceneLoadContext&,
                              const std::string& scene_directory, RendererSettings&, CameraParseSettings& settings)
{
	// The kept element doubles as the "camera seen" flag, so a second camera is refused wherever
	// in the load it turns up.
	if(settings.camera_element)
		throw SceneLoaderExcep("Duplicate camera element found.  " + elemContext(*camera));
	// Positions beyond World::MAX_COORDINATE are refused here, where the element still names its file.
	const auto checkPosition = [](const TiXmlNode& parent)
	{
		// A missing position is accepted at this stage: a camera with keyframes has none of its
		// own, and buildCamera reads the positions it needs again.
		const TiXmlElement* pos = parent.FirstChildElement("pos");
		if(!pos)
			return;
		const Vec3<double> p = parseVec3(parent, "pos");
		const double m = World::MAX_COORDINATE;
		// Written as a negated "within limits" test so that a NaN component is refused too; a
		// plain "greater than" test would let it through.
		if(!(std::fabs(p.x) <= m && std::fabs(p.y) <= m && std::fabs(p.z) <= m))
			throw SceneLoaderExcep(
			    "The camera position lies " +
			    doubleToStringScientific(std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}), 5) +
			    " from the origin: coordinates are limited to " + doubleToStringScientific(World::MAX_COORDINATE, 5) +
			    " (metres) on each axis.  " + elemContextInFile(*pos));
	};
	checkPosition(*camera);
	for(const TiXmlElement* k = camera->FirstChildElement("keyframe"); k; k = k->NextSiblingElement("keyframe"))
		checkPosition(*k);
	// The document owns its nodes, so a clone is kept that does not depend on the document's
	// lifetime. It is stored only after the position checks, so a refused camera leaves the
	// settings without one.
	settings.camera_element.reset(camera->Clone());
	// The folder is kept with the element because the camera may sit in an included file, and its
	// obstacle map and aperture picture are relative to that file.
	settings.scene_directory = scene_directory;
}

std::unique_ptr<Aperture> SceneLoader::parseAperture(const TiXmlNode* aperture_shape, const std::string& directory,
                                                     const Array2d<float>& obstacle_map)
{
	static const char* kinds[] = {"circular", "image", "generated", nullptr};
	// This check is what lets the last return below pass on the "generated" child without testing
	// it: once the other two are absent, it must be there.
	checkExactlyOneChild(*aperture_shape, kinds);
	if(const TiXmlElement* c = aperture_shape->FirstChildElement("circular"))
		return parseCircularAperture(c, directory, obstacle_map);
	if(const TiXmlElement* i = aperture_shape->FirstChildElement("image"))
		return parseImageAperture(i, directory, obstacle_map);
	return parseGeneratedAperture(aperture_shape->FirstChildElement("generated"), directory, obstacle_map);
}

std::unique_ptr<Aperture> SceneLoader::parseCircularAperture(const TiXmlNode* circular, const std::string&,
                                                             const Array2d<float>& obstacle_map)
{
	// A list holding just the terminator allows no child elements at all. The size of the opening
	// is not given here; it comes from the camera's aperture_radius.
	static const char* none[] = {nullptr};
	checkOnlyElements(*circular, none);
	return std::make_unique<CircularAperture>(obstacle_map);
}

std::unique_ptr<Aperture> SceneLoader::parseImageAperture(const TiXmlNode* image, const std::string& directory,
                                                          const Array2d<float>& obstacle_map)
{
	static const char* allowed[] = {"path", nullptr};
	checkOnlyElements(*image, allowed);
	const std::string path = FileUtils::join(directory, TinyXmlWrapper::textChild(*image, "path"));
	try
	{
		return std::make_unique<ImageAperture>(path, obstacle_map);
	}
	catch(const ApertureExcep& e)
	{
		// Rethrown as the loader's own type, so callers need not know about the exceptions of the
		// aperture classes.
		throw SceneLoaderExcep(e.what());
	}
}

std::unique_ptr<Aperture> SceneLoader::parseGeneratedAperture(const TiXmlNode* generated, const std::string&,
                                                              const Array2d<float>& obstacle_map)
{
	static const char* allowed[] = {"num_blades", "blade_offset", "blade_curvature_radius", "start_angle", nullptr};
	checkOnlyElements(*generated, allowed);
	// All four values are required. They are passed on without a range check here; a set that the
	// constructor rejects comes back as an ApertureExcep and is converted below.
	const int num_blades = parseInt(*generated, "num_blades");
	const double blade_offset = parseDouble(*generated, "blade_offset");
	const double blade_curvature_radius = parseDouble(*generated, "blade_curvature_radius");
	const double start_angle = parseDouble(*generated, "start_angle");
	try
	{
		return std::make_unique<GeneratedAperture>(num_blades, blade_offset, blade_curvature_radius, start_angle,
		                                           obstacle_map);
	}
	catch(const ApertureExcep& e)
	{
		throw SceneLoaderExcep(e.what());
	}
}

void SceneLoader::parseObstacleMap(const TiXmlNode* obstacle_map, const std::string& directory, Bitmap& out)
{
	const std::string path = FileUtils::join(directory, TinyXmlWrapper::textChild(*obstacle_map, "path"));
	try
	{
		// The picture is decoded as PNG whatever its file name says. Its dimensions are not
		// checked here but in buildCamera.
		PNGDecoder::decode(path, out);
	}
	catch(const ImFormatExcep& e)
	{
		throw SceneLoaderExcep("ImFormatExcep: " + e.what());
	}
}

Reference<ToneMapper> SceneLoader::parseToneMapping(const TiXmlNode* tonemapping, const std::string& base_directory,
                                                    PrintOutput& out)
{
	static const char* kinds[] = {"reinhard", "linear", "camera", nullptr};
	checkExactlyOneChild(*tonemapping, kinds);
	// The try block encloses all three readers, so a ToneMapperExcep thrown while a mapper is
	// constructed is converted in one place. SceneLoaderExcep from the value readers passes
	// through unchanged.
	try
	{
		if(const TiXmlElement* r = tonemapping->FirstChildElement("reinhard"))
			return parseReinhardToneMapper(r, out);
		if(const TiXmlElement* l = tonemapping->FirstChildElement("linear"))
			return parseLinearToneMapper(l, out);
		return parseCameraToneMapper(base_directory, tonemapping->FirstChildElement("camera"), out);
	}
	catch(const ToneMapperExcep& e)
	{
		throw SceneLoaderExcep("ToneMapperExcep: " + e.what());
	}
}

Reference<ToneMapper> SceneLoader::parseLinearToneMapper(const TiXmlNode* linear, PrintOutput&)
{
	static const char* allowed[] = {"scale", nullptr};
	checkOnlyElements(*linear, allowed);
	return Reference<ToneMapper>(new LinearToneMapper(parseFloat(*linear, "scale")));
}

Reference<ToneMapper> SceneLoader::parseReinhardToneMapper(const TiXmlNode* reinhard, PrintOutput&)
{
	static const char* allowed[] = {"pre_scale", "post_scale", "burn", nullptr};
	checkOnlyElements(*reinhard, allowed);
	const float pre_scale = parseFloat(*reinhard, "pre_scale");
	const float post_scale = parseFloat(*reinhard, "post_scale");
	const float burn = parseFloatWithDefault(*reinhard, "burn", 10.0f);
	// The negated comparison also refuses NaN. The default of 10 passes, so this can fail only for
	// a value written in the scene.
	if(!(burn > 0.0f))
		throw SceneLoaderExcep("burn must be greater than 0.0 " + elemContext(*reinhard));
	return Reference<ToneMapper>(new ReinhardToneMapper(pre_scale, post_scale, burn));
}

Reference<ToneMapper> SceneLoader::parseCameraToneMapper(const std::string& base_directory, const TiXmlNode* camera,
                                                         PrintOutput&)
{
	static const char* allowed[] = {"ev_adjust", "film_iso", "response_function_path", nullptr};
	checkOnlyElements(*camera, allowed);
	const std::string path = TinyXmlWrapper::textChild(*camera, "response_function_path");
	const double ev_adjust = parseDouble(*camera, "ev_adjust");
	const double film_iso = parseDouble(*camera, "film_iso");
	// The response function is joined to the resources folder, unlike the camera's own pictures,
	// which are joined to the folder of the scene file that holds them.
	return Reference<ToneMapper>(new CameraToneMapper(ev_adjust, film_iso, FileUtils::join(base_directory, path)));
}

namespace
{

bool isPowerOfTwo(unsigned int x)
{
	// Clearing the lowest set bit leaves zero only if it was the sole one: 1024 & 1023 is 0, while
	// 1536 & 1535 is 1024. Zero would pass that test as well, hence the separate condition.
	return x != 0 && (x & (x - 1)) == 0;
}

// Scales to unit length, so (0, 3, 4) becomes (0, 0.6, 0.8). The length is a divisor, so v must
// not be the zero vector.
Vec3<double> normalised(const Vec3<double>& v)
{
	const double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
	return Vec3<double>(v.x / len, v.y / len, v.z / len);
}

} // namespace

Camera* SceneLoader::buildCamera(const CameraParseSettings& parse_settings, RendererSettings& settings) const
{
	// Precondition: parseCamera has already stored an element.
	assert(parse_settings.camera_element);
	const TiXmlNode& cam = *parse_settings.camera_element;
	const std::string context = elemContext(cam);
	static const char* allowed[] = {"pos",
	                                "keyframe",
	                                "up",
	                                "forwards",
	                                "aperture_radius",
	                                "focus_distance",
	                                "aspect_ratio",
	                                "sensor_width",
	                                "lens_sensor_dist",
	                                "exposure_duration",
	                                "white_point",
	                                "white_balance",
	                                "bloom",
	                                "glare",
	                                "polarising_filter",
	                                "autofocus",
	                                "obstacle_map",
	                                "aperture_shape",
	                                "lens_shift_up_distance",
	                                "lens_shift_right_distance",
	                                nullptr};
	checkOnlyElements(cam, allowed);
	// Value readers called below may throw TinyXMLWrapperExcep for a missing or malformed child.
	// The outer handler turns it into a SceneLoaderExcep and appends the camera's position in the
	// file.
	try
	{
		qz::Vector<TransformKeyFrame, 16> frames;
		// A "pos" child takes precedence: it gives a single frame at time 0 with no rotation, and
		// keyframes are then not read. Otherwise each keyframe must supply its rotation, position
		// and time, and the frames keep document order.
		if(cam.FirstChildElement("pos"))
			frames.push_back(TransformKeyFrame(0.0, parseVec4fPosition(cam, "pos"), Quat<float>::identity()));
		else
			for(const TiXmlElement* k = cam.FirstChildElement("keyframe"); k; k = k->NextSiblingElement("keyframe"))
			{
				const Quat<float> rotation = parseQuaternion(*getChildElement(k, "rotation_quaternion"));
				const Vec4f pos = parseVec4fPosition(*k, "pos");
				frames.push_back(TransformKeyFrame(parseDouble(*k, "time"), pos, rotation));
			}

		const Vec3<double> up = parseVec3(cam, "up");
		const Vec3<double> forwards = parseVec3(cam, "forwards");
		const double aperture_radius = parseDouble(cam, "aperture_radius");
		const double focus_distance = parseDouble(cam, "focus_distance");
		// The image size in the settings decides the aspect; an "aspect_ratio" child is permitted
		// but its value is not used.
		const double aspect = (double)settings.width / (double)settings.height;
		const double sensor_width = parseDouble(cam, "sensor_width");
		const double lens_sensor_dist = parseDouble(cam, "lens_sensor_dist");
		const double exposure_duration = parseDoubleWithDefault(cam, "exposure_duration", 1.0 / 30.0);
		// A width of zero gives 0 and is refused here, before the aspect is used as a divisor for
		// the sensor height.
		if(!(aspect > 0.0))
			throw SceneLoaderExcep("aspect_ratio must be > 0.0");

		// The margin is counted in supersampled pixels and added on both sides, so the sensor
		// grows in proportion and the visible part keeps its written size. For an 800 x 600 image,
		// factor 2, margin 10 and sensor_width 0.035, the width becomes 0.035 * 1620 / 1600 =
		// 0.0354375 and the height 0.02625 * 1220 / 1200 = 0.0266875.
		const long long s = settings.super_sample_factor, m = settings.margin;
		const long long sw = s * settings.width, sh = s * settings.height;
		const double sensor_w = sensor_width * (double)(sw + 2 * m) / (double)sw;
		const double sensor_h = (sensor_width / aspect) * (double)(sh + 2 * m) / (double)sh;

		// Explicit chromaticity coordinates win over a named white balance; without them the name
		// is required. Either way the settings' converter is replaced at this point, so it stays
		// replaced even if a later check throws.
		if(const TiXmlElement* wp = cam.FirstChildElement("white_point"))
		{
			const TiXmlElement* cc = getChildElement(wp, "chromaticity_coordinates");
			settings.colour_space_converter =
			    Reference<ColourSpaceConverter>(new ColourSpaceConverter(parseFloat(*cc, "x"), parseFloat(*cc, "y")));
		}
		else
		{
			const std::string name = TinyXmlWrapper::textChild(cam, "white_balance");
			Vec2<double> white;
			try
			{
				white = ColourSpaceConverter::getWhitepointForWhiteBalance(name);
			}
			catch(const ColourSpaceConverterExcep& e)
			{
				throw SceneLoaderExcep(e.what() + "  " + context);
			}
			settings.colour_space_converter =
			    Reference<ColourSpaceConverter>(new ColourSpaceConverter(white.x, white.y));
		}

		if(!(aperture_radius > 0.0))
			throw SceneLoaderExcep("aperture_radius must be greater than zero (e.g. 0.001) " + context);

		double bloom_weight = 0, bloom_radius = 0;
		if(const TiXmlElement* b = cam.FirstChildElement("bloom"))
		{
			bloom_weight = parseDouble(*b, "weight");
			bloom_radius = parseDouble(*b, "radius");
		}
		// These zeros reach the Camera when there is no "glare" child. The minimum of three
		// blades, the fewest sides a polygon can have, therefore applies only when glare is asked
		// for.
		double glare_weight = 0, glare_radius = 0;
		int glare_blades = 0;
		if(const TiXmlElement* g = cam.FirstChildElement("glare"))
		{
			glare_weight = parseDouble(*g, "weight");
			glare_radius = parseDouble(*g, "radius");
			glare_blades = parseInt(*g, "num_blades");
			if(glare_blades < 3)
				throw SceneLoaderExcep("num_blades must be at least 3 " + context);
		}
		bool polarising = false;
		double polarising_angle = 0;
		if(const TiXmlElement* p = cam.FirstChildElement("polarising_filter"))
		{
			polarising = true;
			polarising_angle = parseDouble(*p, "angle");
		}
		const bool autofocus = cam.FirstChildElement("autofocus") != nullptr;

		// Without an obstacle map this array stays empty and is still passed to the aperture.
		Array2d<float> obstacles;
		if(const TiXmlElement* om = cam.FirstChildElement("obstacle_map"))
		{
			Bitmap bitmap;
			parseObstacleMap(om, parse_settings.scene_directory, bitmap);
			const unsigned int w = bitmap.getWidth(), h = bitmap.getHeight();
			// Together the three checks guarantee a square picture whose side is 1024 times a
			// whole number, which the reduction below depends on.
			if(!isPowerOfTwo(w) || !isPowerOfTwo(h))
				throw SceneLoaderExcep("Obstacle image width and height must be a power of 2.");
			if(w != h)
				throw SceneLoaderExcep("Aperture image width and height must be the same.");
			if(w < 1024)
				throw SceneLoaderExcep("Aperture image width and height must be at least " + std::to_string(1024) +
				                       ".");
			Image image;
			try
			{
				image.setFromBitmap(bitmap);
				// Brings the larger sizes down to 1024 a side: a 4096 picture has factor 4, and a
				// 1024 picture has factor 1. The copy loop below relies on this size.
				image.collapseSizeBoxFilter((int)(w / 1024));
			}
			catch(const ImageExcep& e)
			{
				throw SceneLoaderExcep(e.what());
			}
			obstacles = Array2d<float>(1024, 1024);
			for(unsigned int y = 0; y < 1024; ++y)
				for(unsigned int x = 0; x < 1024; ++x)
				{
					const Colour3<float>& c = image.getPixel(x, y);
					// The plain mean of the three channels, without luminance weights: (1, 0.5, 0)
					// gives about 0.5.
					obstacles.elem(x, y) = (c.r + c.g + c.b) * 0.33333334f;
				}
		}

		// A camera without "aperture_shape" gets a circular aperture, and the obstacle map applies
		// to it just the same.
		std::unique_ptr<Aperture> aperture;
		if(const TiXmlElement* a = cam.FirstChildElement("aperture_shape"))
			aperture = parseAperture(a, parse_settings.scene_directory, obstacles);
		else
			aperture = std::make_unique<CircularAperture>(obstacles);

		const double shift_up = parseDoubleWithDefault(cam, "lens_shift_up_distance", 0.0);
		const double shift_right = parseDoubleWithDefault(cam, "lens_shift_right_distance", 0.0);
		try
		{
			// The enlarged sensor_w and sensor_h are passed, not the written sensor width, so that
			// the margin pixels are covered. The directions are normalised here, so the scene may
			// give them at other lengths. Ownership of the aperture moves to the constructor call.
			return newAligned16<Camera>(frames, normalised(up), normalised(forwards), aperture_radius, focus_distance,
			                            sensor_w, sensor_h, lens_sensor_dist, bloom_weight, bloom_radius, autofocus,
			                            polarising, polarising_angle, glare_weight, glare_radius, glare_blades,
			                            exposure_duration, std::move(aperture), base_directory, shift_up, shift_right,
			                            settings.write_aperture_preview);
		}
		catch(const CameraExcep& e)
		{
			throw SceneLoaderExcep(e.what() + " " + context);
		}
	}
	catch(const TinyXMLWrapperExcep& e)
	{
		// Only wrapper exceptions are caught here. A SceneLoaderExcep thrown above leaves with its
		// own text, so context is not appended a second time.
		throw SceneLoaderExcep(e.what() + " " + context);
	}
}
