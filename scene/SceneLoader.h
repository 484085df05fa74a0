#pragma once

#include "geometry/RendererSettings.h"
#include "materials/TextureUnit.h"
#include "scene/SceneLoadContext.h"
#include "scene/SceneLoaderArgs.h"
#include "scene/SceneLoaderExcep.h"
#include "scene_model/TavrinMaths.h"
#include "scene_model/TavrinRotation.h"
#include "scene_model/TavrinSpectrum.h"
#include "scene_model/TavrinTabulatedSpectralData.h"
#include "spectral/Spectrum.h"
#include "utils/Array2d.h"
#include "utils/InterpolatedTable.h"
#include "utils/Matrix2.h"
#include "utils/Matrix3.h"
#include "utils/Quat.h"
#include "utils/Vec2.h"
#include "utils/Vec3.h"
#include "utils/Vec4f.h"

#include <map>
#include <memory>
#include <string>
#include <tinyxml.h>
#include <vector>

class Aperture;
class Bitmap;
class Camera;
class DisplaceMatParameter;
class FilterFunction;
class Material;
class Medium;
class PhaseFunction;
class PrintOutput;
class ScalarMatParameter;
class SpectrumMatParameter;
class Splatter;
class TexCoordGenerator;
class TextureUnit;
class ToneMapper;
class VolumeParameter;
class World;
struct CameraParseSettings;
struct EmitterScale;
namespace Tavrin
{
class TavrinDisplacementParam;
class TavrinTexCoordGenerator;
class TavrinTexture;
class TavrinWavelengthDependentParam;
class TavrinWavelengthIndependentParam;
} // namespace Tavrin

// The texture units of one material while it is being built: owned here until release() hands them to the
// material's constructor, so a failure on the way frees them.
struct TextureList
{
	std::vector<std::unique_ptr<TextureUnit>> units;

	std::vector<TextureUnit*> view() const; // not owning
	std::vector<TextureUnit*> release();    // the caller owns the units
};

// Reads a scene file (root "scene", included files root "scenedata") into the World, the render settings and
// the kept camera element; every top-level element is handled in document order, and names resolve against
// what came before. Every failure is a SceneLoaderExcep whose message usually ends with the element context.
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

	// For scenes that came from another machine: every file reference (the text of each "path", "pathname"
	// and "..._path" element of every document read) must be relative and must not contain "..";
	// any other throws SceneLoaderExcep before an element of that document is handled.
	void setRefuseOutsideReferences(bool refuse) { refuse_outside_references = refuse; }
	// The files the last loadScene read or referred to: the scene file, then the text of every file reference
	// (as above) of every document read, joined to its document's folder.
	const std::vector<std::string>& getReferencedFiles() const { return referenced_files; }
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
	// Object-model parameters: constant, texture or shader forms (shaders compile here, against the library
	// in the base directory). Empty for an empty reference.
	static Reference<SpectrumMatParameter> convertParam(SceneLoaderArgs& args,
	                                                    const Reference<Tavrin::TavrinWavelengthDependentParam>& p,
	                                                    const TextureList& textures);
	static Reference<ScalarMatParameter> convertParam(SceneLoaderArgs& args,
	                                                  const Reference<Tavrin::TavrinWavelengthIndependentParam>& p,
	                                                  const TextureList& textures);
	static Reference<DisplaceMatParameter> convertParam(SceneLoaderArgs& args,
	                                                    const Reference<Tavrin::TavrinDisplacementParam>& p,
	                                                    const TextureList& textures);
	// One unit per texture, paths joined to the scene directory and loaded through the texture server; a
	// picture that cannot be loaded throws "Failed to load texture '<path>': <reason>".
	static TextureList convertTextures(SceneLoaderArgs& args,
	                                   const std::vector<Reference<Tavrin::TavrinTexture>>& textures,
	                                   PrintOutput& print_output);
	static std::unique_ptr<TexCoordGenerator>
	convertTexCoordGenerator(const Reference<Tavrin::TavrinTexCoordGenerator>& generator);
	static Reference<VolumeParameter> parseConstantVolumeParameter(const TiXmlElement& spectrum);
	static std::unique_ptr<PhaseFunction> parseUniformPhaseFunction(const TiXmlNode* uniform);

	// Material kind elements. background leaves the (diffuse) albedo out.
	static Reference<Material> parseDiffuse(SceneLoaderArgs& args, const TiXmlElement* e, bool background);
	static Reference<Material> parseDiffuseTransmitter(SceneLoaderArgs& args, const TiXmlElement* e);
	static Reference<Material> parsePhong(SceneLoaderArgs& args, const TiXmlElement* e, bool background);
	static Reference<Material> parseSpecular(SceneLoaderArgs& args, const TiXmlElement* e);
	static Reference<Material> parseTranslucent(SceneLoaderArgs& args, const TiXmlElement* e); // glossy_transparent
	static Reference<Material> parseOrenNayar(SceneLoaderArgs& args, const TiXmlElement* e);
	static Reference<Material> parseBlendMaterial(SceneLoaderArgs& args, const TiXmlElement* e);
	static Reference<Material> parseNullMaterial(SceneLoaderArgs& args, const TiXmlElement* e);
	static Reference<Material> parseMeasuredBRDFMaterial(SceneLoaderArgs& args, const TiXmlElement* e);
	static void parseAliasMaterial(const TiXmlElement& alias_material, SceneLoadContext& context);
	// A material element: name and the first kind element; registered under its name and returned.
	static Reference<Material> parseMaterial(ThreadContext& thread_context, const TiXmlNode* material,
	                                         SceneLoadContext& context, const std::string& base_directory,
	                                         const std::string& document_directory, PrintOutput& print_output,
	                                         bool verbose, const std::string& cache_directory, bool background);

	// Camera, apertures, tone mapping.
	static void parseCamera(SceneLoaderArgs& args, const TiXmlNode* camera, SceneLoadContext& context,
	                        const std::string& scene_directory, RendererSettings& settings,
	                        CameraParseSettings& camera_settings);
	static std::unique_ptr<Aperture> parseAperture(const TiXmlNode* aperture_shape, const std::string& directory,
	                                               const Array2d<float>& obstacle_map);
	static std::unique_ptr<Aperture> parseCircularAperture(const TiXmlNode* circular, const std::string& directory,
	                                                       const Array2d<float>& obstacle_map);
	static std::unique_ptr<Aperture> parseImageAperture(const TiXmlNode* image, const std::string& directory,
	                                                    const Array2d<float>& obstacle_map);
	static std::unique_ptr<Aperture> parseGeneratedAperture(const TiXmlNode* generated, const std::string& directory,
	                                                        const Array2d<float>& obstacle_map);
	static void parseObstacleMap(const TiXmlNode* obstacle_map, const std::string& directory, Bitmap& out);
	static Reference<ToneMapper> parseToneMapping(const TiXmlNode* tonemapping, const std::string& base_directory,
	                                              PrintOutput& out);
	static Reference<ToneMapper> parseLinearToneMapper(const TiXmlNode* linear, PrintOutput& out);
	static Reference<ToneMapper> parseReinhardToneMapper(const TiXmlNode* reinhard, PrintOutput& out);
	static Reference<ToneMapper> parseCameraToneMapper(const std::string& base_directory, const TiXmlNode* camera,
	                                                   PrintOutput& out);
	// The camera of the kept element for the final settings; replaces the settings' colour-space converter.
	// The caller owns the result (16-byte aligned storage: hold it in an AlignedRef).
	Camera* buildCamera(const CameraParseSettings& camera_settings, RendererSettings& settings) const;

	// Background, sky and emission scaling.
	static void parseEnvMap(const TiXmlElement* env_map, World& world, const std::string& scene_directory,
	                        PrintOutput& out);
	static void parseLatLongEnvMap(const TiXmlNode* latlong, World& world, const std::string& scene_directory,
	                               PrintOutput& out);
	static void parseSphericalEnvMap(const TiXmlElement* spherical, World& world, const std::string& scene_directory,
	                                 PrintOutput& out);
	static void parseBackground(const TiXmlNode* background, World& world, const std::string& scene_directory);
	// A zero or non-finite sundir is refused.
	static void parseSkyLight(const TiXmlNode* skylight, World& world, PrintOutput& out);
	static void parseEmitterScalings(const TiXmlNode* parent, int num_materials,
	                                 const std::map<std::string, unsigned int>& material_indices,
	                                 std::vector<EmitterScale>& scales);
	static double parseEfficiacyScale(const TiXmlNode* efficacy_scale);

	// Lights, portals, models, spheres.
	static void parseModel(ThreadContext& thread_context, const TiXmlNode* model, World& world,
	                       const std::string& document_directory, SceneLoadContext& context);
	static void parseSphere(ThreadContext& thread_context, const TiXmlNode* sphere, World& world,
	                        SceneLoadContext& context);
	static void parseExitPortal(ThreadContext& thread_context, const TiXmlNode* portal, World& world,
	                            const std::string& document_directory, SceneLoadContext& context);
	// Every material index the mesh uses gets the one emitting material.
	static void parseMeshLight(ThreadContext& thread_context, const TiXmlNode* light, World& world,
	                           const std::string& document_directory, SceneLoadContext& context);
	static void parseRectangleLight(ThreadContext& thread_context, const TiXmlNode* light, World& world);
	static void parseBackgroundSettings(SceneLoaderArgs& args, const TiXmlElement& settings, World& world);
	static void parseBackgroundMaterial(SceneLoaderArgs& args, const TiXmlElement& background_material, World& world);
	// Entry i is the material of the geometry's material index i (material map first, then aliases).
	static void getMaterialsForGeometry(ThreadContext& thread_context, const Geometry& geometry,
	                                    SceneLoadContext& context, std::vector<Reference<Material>>& materials);

	// Media: registered in the context (a later medium of the same name replaces the earlier one there).
	void parseMedium(const TiXmlNode* medium, SceneLoadContext& context) const;
	std::unique_ptr<Medium> parseBasicMedium(const TiXmlNode* basic, SceneLoadContext& context, const std::string& name,
	                                         int precedence) const;
	std::unique_ptr<Medium> parseDermis(const TiXmlNode* dermis, SceneLoadContext& context, const std::string& name,
	                                    int precedence) const;
	std::unique_ptr<Medium> parseEpidermis(const TiXmlNode* epidermis, SceneLoadContext& context,
	                                       const std::string& name, int precedence) const;
	std::unique_ptr<Medium> parseAtmosphereMedium(const TiXmlNode* atmosphere, SceneLoadContext& context,
	                                              const std::string& name, int precedence) const;
	void parseSSS(const TiXmlNode* sss, std::unique_ptr<PhaseFunction>& phase_out,
	              Reference<VolumeParameter>& scattering_out) const;
	Reference<VolumeParameter> parseVolumeParameter(const TiXmlNode& parent, const std::string& child_name) const;
	Reference<VolumeParameter> parseShaderVolumeParameter(const TiXmlElement& shader) const;
	static std::unique_ptr<PhaseFunction> parseHenyeyGreensteinPhaseFunction(const TiXmlNode* hg);

	// The document. loadScene reads the scene file (lights false skips meshlight, exit_portal,
	// rectanglelight and env_map) and hands the media to the world at the end; an include of a file already
	// open up the include chain (or nested more than 100 deep) throws "Include cycle detected: '<path>' ...".
	void loadScene(ThreadContext& thread_context, World& world, const std::string& scene_directory,
	               const std::string& scene_path, bool lights, RendererSettings& settings, PrintOutput& print_output,
	               CameraParseSettings& camera_settings);
	void processRootElement(ThreadContext& thread_context, const TiXmlNode* root, World& world,
	                        const std::string& document_directory, bool lights, SceneLoadContext& context,
	                        RendererSettings& settings, PrintOutput& print_output,
	                        CameraParseSettings& camera_settings);
	void processElement(ThreadContext& thread_context, const TiXmlElement* e, World& world,
	                    const std::string& document_directory, bool lights, SceneLoadContext& context,
	                    RendererSettings& settings, PrintOutput& print_output, CameraParseSettings& camera_settings);
	void processInclude(ThreadContext& thread_context, const TiXmlNode* include, World& world,
	                    const std::string& document_directory, bool lights, SceneLoadContext& context,
	                    RendererSettings& settings, PrintOutput& print_output, CameraParseSettings& camera_settings);
	// The first child element of that name; none throws "Failed to find expected element '<name>' " + context.
	static const TiXmlElement* getChildElement(const TiXmlNode* parent, const std::string& name);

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
	// elemContext naming the element's file too, when its document has a path: "... column C of 'path')".
	static std::string elemContextInFile(const TiXmlNode& node);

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
	std::vector<std::string> include_stack; // normalised paths of the files being read, outermost first
	bool refuse_outside_references = false;
	std::vector<std::string> referenced_files;

	void checkReferencesInside(const TiXmlElement& element) const;
	void recordReferences(const TiXmlElement& element, const std::string& document_directory);
};

// A table of tabulated coefficients: rows over wavelength (metres), columns over the angle from 0 to pi/2.
// Null for an empty reference; a value count other than num_rows x num_columns throws SceneLoaderExcep.
std::unique_ptr<InterpolatedTable> convertInterpolatedTable(const Reference<Tavrin::TavrinTabulatedSpectralData>& data);
