#pragma once

#include "geometry/RendererSettings.h"
#include "materials/spectral/Spectrum.h"
#include "scene/SceneLoadContext.h"
#include "scene/SceneLoaderArgs.h"
#include "scene/SceneLoaderExcep.h"
#include "scene_model/TavrinMaths.h"
#include "scene_model/TavrinRotation.h"
#include "scene_model/TavrinSpectrum.h"
#include "scene_model/TavrinTabulatedSpectralData.h"
#include "utils/InterpolatedTable.h"
#include "utils/Matrix2.h"
#include "utils/Matrix3.h"
#include "utils/Quat.h"
#include "utils/Vec2.h"
#include "utils/Vec3.h"
#include "utils/Vec4f.h"

#include <memory>
#include <string>
#include <tinyxml.h>
#include <vector>

class FilterFunction;
class PrintOutput;
class Splatter;
class World;

// Reads a scene file into render objects. This part holds the value readers and structure checks every element
// reader uses, and the render-settings readers.
// Value readers take the first child element of the given name. A missing child throws TinyXMLWrapperExcep
// ("could not find element ..."); a number that does not parse throws TinyXMLWrapperExcep with the wrapper's
// text followed by the context of the child; a number outside the range of its type, or an element where a value
// was expected, throws SceneLoaderExcep with the context of the child. Name lists are null-terminated arrays.
class SceneLoader
{
public:
	SceneLoader(const std::string& base_directory, const std::string& cache_directory);
	~SceneLoader();

	const std::string& getBaseDirectory() const { return base_directory; }
	const std::string& getCacheDirectory() const { return cache_directory; }
	SceneLoadContext& getLoadContext() { return load_context; }

	// Enters a geometry built outside the scene file under its own name; a name already used throws
	// SceneLoaderExcep "Geometry with name '<name>' already inserted into scene." and changes nothing.
	void insertGeometry(const AlignedRef<Geometry, 16>& geometry);

	// Object-model conversions. An empty reference or an unknown kind throws SceneLoaderExcep "Internal Error.".
	// Spectra take wavelengths in nanometres; a black body is tabulated at 32 wavelengths from 400 to 700 nm.
	static Reference<Spectrum> convertSpectrum(const Reference<Tavrin::TavrinSpectrum>& spectrum);
	// A matrix rotation as written; an axis rotation about its axis as written (not normalised).
	static Matrix3<float> convertRotation(const Reference<Tavrin::TavrinRotation>& rotation);
	static Matrix2<float> convertMatrix2(const Reference<Tavrin::Matrix2>& m);
	static Vec2<float> convertVec2(const Reference<Tavrin::Vec2>& v);
	// Reads a mesh element: one source (embedded, embedded_2 or external), streamed into a new RayMesh that is
	// entered in the load context under its name; a mesh without triangles is dropped with a warning. The world
	// is not used.
	static void parseMesh(SceneLoaderArgs& args, const TiXmlNode* mesh, World& world);

	// A spectrum element (exactly one of blackbody, peak, rgb, uniform, regular_tabulated), read and converted.
	static Reference<Spectrum> parseSpectrum(const TiXmlElement* spectrum);

	// Values of child elements.
	static std::string parseString(const TiXmlNode& node, const std::string& name); // text nodes joined, not trimmed
	static int parseInt(const TiXmlNode& node, const std::string& name);
	static double parseDouble(const TiXmlNode& node, const std::string& name);
	static float parseFloat(const TiXmlNode& node, const std::string& name);
	static bool parseBool(const TiXmlNode& node, const std::string& name); // exactly "true" or "false"
	static std::string parseStringWithDefault(const TiXmlNode& node, const std::string& name,
	                                          const std::string& default_val);
	static int parseIntWithDefault(const TiXmlNode& node, const std::string& name, int default_val);
	static double parseDoubleWithDefault(const TiXmlNode& node, const std::string& name, double default_val);
	static float parseFloatWithDefault(const TiXmlNode& node, const std::string& name, float default_val);
	static bool parseBoolWithDefault(const TiXmlNode& node, const std::string& name, bool default_val);

	// Three (two) reals separated by white space and nothing else; throws SceneLoaderExcep without position.
	// out may hold the components read before a failure.
	static void parseVec3FromString(const std::string& text, Vec3<double>& out);
	static void parseVec2fFromString(const std::string& text, Vec2<float>& out);
	static Vec3<double> parseVec3(const TiXmlNode& node, const std::string& name);
	static Vec4f parseVec4fPosition(const TiXmlNode& node, const std::string& name); // w = 1

	// "axis" (normalised; zero length refused) and "angle" in radians.
	static Quat<float> parseQuaternion(const TiXmlNode& node);
	// Exactly one of "matrix" (nine reals, row by row) and "axis_rotation" ("axis", "angle"); out is written
	// only once the whole rotation was read.
	static void parseRotation(const TiXmlNode& rotation, Matrix3<float>& out);
	static void parseRotationWithDefault(const TiXmlNode& node, const std::string& name,
	                                     const Matrix3<float>& default_val, Matrix3<float>& out);

	// Structure checks.
	static void checkOnlyElements(const TiXmlNode& node, const char** names);
	static void checkExactlyOneChild(const TiXmlNode& node, const char** names);
	static void checkElementsUnique(const TiXmlNode& node, const char** names);
	static void checkOnlyOneOf(const TiXmlNode& node, const char** names);

	// "(In element 'name', around line L, column C)", 1-based.
	static std::string elemContext(const TiXmlNode& node);

	// Render settings. Keys are applied in a fixed order; those applied before a failing one stay applied.
	static void parseRendererSettings(const TiXmlNode* renderer_settings, RendererSettings& settings, PrintOutput& out);
	static void parseRenderRegion(const TiXmlNode* render_region, RendererSettings& settings);
	static void parseSplatFilter(const TiXmlNode* splat_filter, RendererSettings& settings);
	static void parseDownsizeFilter(const TiXmlNode* downsize_filter, RendererSettings& settings, PrintOutput& out);
	static Reference<FilterFunction> parseMitchellNetravaliFilterFunction(const TiXmlNode* mn_cubic);
	static Reference<Splatter> parseMitchellNetravaliSplatter(const TiXmlNode* mn_cubic);
	static Reference<FilterFunction> parseBoxFilterFunction(const TiXmlNode* box);
	static Reference<FilterFunction> parseGaussianFilterFunction(const TiXmlNode* gaussian);
	static Reference<Splatter> parseNaiveSplatter(const TiXmlNode* box);
	static Reference<Splatter> parseGaussianSplatter(const TiXmlNode* gaussian);
	static Reference<Splatter> parseRadialSplatter(const TiXmlNode* radial);
	static Reference<Splatter> parseFastSubpixelSplatter(const TiXmlNode* fastbox);
	void parseLayerName(const TiXmlElement& layer_name, RendererSettings& settings);
	static std::vector<LayerControls> parseLayerControls(const TiXmlNode* node, PrintOutput& out);

private:
	SceneLoadContext load_context;
	std::string base_directory;
	std::string cache_directory;
};

// A table of tabulated coefficients: rows over wavelength (metres), columns over the angle from 0 to pi/2.
// Null for an empty reference; a value count other than num_rows x num_columns throws SceneLoaderExcep.
std::unique_ptr<InterpolatedTable> convertInterpolatedTable(const Reference<Tavrin::TavrinTabulatedSpectralData>& data);
