/*
 * Feeds small XML scene texts to SceneLoader and checks either the exact error message or the
 * state left in the world, the settings and the camera settings. Each test joins shared XML
 * constants into a body, which the fixture wraps in a scene element, writes to a temporary folder
 * and loads from disk. The loader throws SceneLoaderExcep on bad input, and errorOf turns that
 * into a string, with "<no error>" standing for success. Line and column numbers in the expected
 * messages depend on how the bodies are laid out, so moving a newline or a space in a snippet
 * changes what a test must expect.
 */
#include "geometry/RayMesh.h"
#include "geometry/ThreadContext.h"
#include "graphics/ReinhardToneMapper.h"
#include "lang/llvm/VMFactory.h"
#include "materials/Diffuse.h"
#include "materials/TextureServer.h"
#include "scene/CameraParseSettings.h"
#include "scene/Object.h"
#include "scene/SceneLoader.h"
#include "scene/World.h"
#include "tests/scene/SceneTestUtils.h"
#include "utils/FileUtils.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

using scene_test::RecordingPrintOutput;

namespace
{

// Holds no newline although the literal spans several source lines, so a test that appends "\n"
// knows the camera fills exactly one line of the scene file. The same is true of the other XML
// constants.
const std::string camera_xml =
    "<camera><pos>0 0 0</pos><up>0 0 1</up><forwards>0 1 0</forwards><aperture_radius>0.001</aperture_radius>"
    "<focus_distance>1</focus_distance><sensor_width>0.036</sensor_width><lens_sensor_dist>0.04</lens_sensor_dist>"
    "<white_balance>D65</white_balance></camera>";
const std::string tonemapping_xml = "<tonemapping><linear><scale>1</scale></linear></tonemapping>";
// Defines only the material "grey". A mesh that also names "other" needs a second definition from
// the test itself.
const std::string grey_xml = "<material><name>grey</name><diffuse><albedo><constant><uniform><value>0.5</value>"
                             "</uniform></constant></albedo></diffuse></material>";
// A unit square cut into two triangles of area 0.5, the first with material index 0 ("grey") and
// the second with index 1 ("other"). The constant defines neither material, so a model of this
// mesh loads only if the body defines both before it.
const std::string quad_xml =
    "<mesh><name>quad</name><normal_smoothing>false</normal_smoothing><embedded_2>"
    "<used_material_name>grey</used_material_name><used_material_name>other</used_material_name>"
    "<v p=\"0 0 0\"/><v p=\"1 0 0\"/><v p=\"1 1 0\"/><v p=\"0 1 0\"/>"
    "<t v=\"0 1 2\" m=\"0\"/><t v=\"0 2 3\" m=\"1\"/></embedded_2></mesh>";

// A scene folder of its own per test, with the texture server the readers use.
class SceneDocumentTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// Process id and test name together keep tests that run at the same time in separate
		// folders, so one cannot overwrite the scene.tvs of another.
		dir =
		    std::filesystem::temp_directory_path() / ("tavrin_scene_doc_" + std::to_string(::getpid()) + "_" +
		                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
		// Clears what an earlier aborted run with the same process id may have left, since its
		// TearDown would not have run.
		std::filesystem::remove_all(dir);
		std::filesystem::create_directories(dir);
		// Has to be in place before a test calls the loader, because the readers use the installed
		// server.
		TextureServer::install(std::make_unique<TextureServer>());
	}
	void TearDown() override
	{
		// Runs before the fixture's members are destroyed, so world and loader outlive the texture
		// server, and their destructors must not depend on it.
		TextureServer::destroy();
		std::filesystem::remove_all(dir);
	}

	// Takes a path relative to the test folder, creates the folders in between and returns the
	// full path as a string. Writing the same name again replaces the old text, which is how
	// repeated loads reuse scene.tvs.
	std::string write(const std::string& relative, const std::string& text)
	{
		const std::filesystem::path p = dir / relative;
		std::filesystem::create_directories(p.parent_path());
		// The stream is a temporary, destroyed at the end of this statement, so the text is
		// flushed and the file closed before the path is handed to a loader.
		std::ofstream(p) << text;
		return p.string();
	}

	// Loads a scene file whose text is "<scene>\n" + body + "\n</scene>"; the body starts on line 2.
	std::string load(const std::string& body, bool lights = true)
	{
		const std::string path = write("scene.tvs", "<scene>\n" + body + "\n</scene>\n");
		return loadPath(path, lights);
	}
	std::string loadPath(const std::string& path, bool lights = true)
	{
		// Returns the exception's message, or "<no error>" when the load succeeds, so a test can
		// compare both outcomes with one EXPECT_EQ.
		return scene_test::errorOf<SceneLoaderExcep>(
		    [&]()
		    {
			    // Uses the fixture's own loader, world and settings, so what one load leaves
			    // behind is still there for the next load in the same test. Tests that need a
			    // clean start make their own objects.
			    loader.loadScene(thread_context, world, FileUtils::getDirectory(path), path, lights, settings, out,
			                     camera_settings);
		    });
	}

	std::filesystem::path dir;
	ThreadContext thread_context;
	World world;
	SceneLoader loader{"base", "cache"};
	RendererSettings settings;
	// Records the loader's printed lines, which lets a test check which included files were
	// processed and in what order.
	RecordingPrintOutput out;
	CameraParseSettings camera_settings;
};

struct BadSnippet
{
	// Label shown by SCOPED_TRACE when the case fails; it plays no part in the load.
	const char* what;
	std::string body;
	// The complete expected message, not a fragment. Some messages have two spaces before "(In
	// element" and some have one, and the comparison notices the difference.
	std::string message;
};

// Runs a table of broken scene bodies, each through a loader and world of its own, and compares
// the whole error text.
TEST_F(SceneDocumentTest, MalformedSnippetsGiveLocatedMessages)
{
	const std::string ok = camera_xml + "\n" + tonemapping_xml + "\n" + grey_xml + "\n"; // lines 2 to 4
	// Columns count from 1 and point at the opening bracket of the element: "<renderer_settings>"
	// is 19 characters long, so a child right after it is reported at column 20. Several bodies
	// have no camera and still report their own fault, because the missing camera or tone mapping
	// is only noticed once the elements have been read. With both absent, the camera is named
	// first.
	const std::vector<BadSnippet> cases = {
	    {"unknown element", "<bogus/>", "Unknown element type: bogus (In element 'bogus', around line 2, column 1)"},
	    {"missing camera", tonemapping_xml, "could not find 'camera' element"},
	    {"missing camera before tone mapping", "", "could not find 'camera' element"},
	    {"missing tone mapping", camera_xml, "could not find 'tonemapping' element"},
	    {"duplicate camera", ok + "  " + camera_xml,
	     "Duplicate camera element found.  (In element 'camera', around line 5, column 3)"},
	    {"undefined material",
	     ok + "<sphere><center>0 0 0</center><radius>1</radius><material_name>nope</material_name></sphere>",
	     "Material 'nope' is not defined. (In element 'sphere', around line 5, column 1)"},
	    {"material defined later",
	     "<sphere><center>0 0 0</center><radius>1</radius><material_name>grey</material_name></sphere>\n" + ok,
	     "Material 'grey' is not defined. (In element 'sphere', around line 2, column 1)"},
	    {"wrong child", ok + "<sphere><colour/></sphere>",
	     "Found unexpected element 'colour'.  (In element 'sphere', around line 5, column 1)"},
	    {"unparsable number",
	     ok + "<sphere><center>0 0 0</center>\n<radius>one</radius><material_name>grey</material_name></sphere>",
	     "TinyXmlWrapper: Failed to parse double from 'one'  (In element 'radius', around line 6, column 1)"},
	    {"zero width", "<renderer_settings>\n  <width>0</width></renderer_settings>",
	     "width must be >= 1.  (In element 'width', around line 3, column 3)"},
	    {"zero height", "<renderer_settings><height>-4</height></renderer_settings>",
	     "height must be >= 1.  (In element 'height', around line 2, column 20)"},
	    {"zero super-sample factor",
	     "<renderer_settings><super_sample_factor>0</super_sample_factor></renderer_settings>",
	     "super_sample_factor must be between 1 and 32, got 0.  (In element 'super_sample_factor', around line 2, "
	     "column 20)"},
	    {"zero rotation axis",
	     ok + "<material><name>other</name><null_material/></material>\n" + quad_xml +
	         "\n<model><pos>0 0 0</pos><scale>1</scale><mesh_name>quad</mesh_name><rotation><axis_rotation>\n"
	         "<axis>0 0 0</axis><angle>1</angle></axis_rotation></rotation></model>",
	     "axis_rotation axis must have non-zero length.  (In element 'axis', around line 8, column 1)"},
	    {"zero sun direction", ok + "<skylight><sundir>0 0 0</sundir><turbidity>2</turbidity></skylight>",
	     "skylight sundir must have non-zero length.  (In element 'skylight', around line 5, column 1)"},
	    {"undefined mesh", ok + "<model><pos>0 0 0</pos><scale>1</scale><mesh_name>nothing</mesh_name></model>",
	     "Model tried to use undefined mesh 'nothing'. (In element 'model', around line 5, column 1)"},
	    {"undefined mesh material",
	     ok + quad_xml + "\n<model><pos>0 0 0</pos><scale>1</scale><mesh_name>quad</mesh_name></model>",
	     "The Mesh 'quad' tried to use the material 'other', which has not been defined.  (In element 'model', "
	     "around line 6, column 1)"},
	    {"model without frames",
	     ok + "<material><name>other</name><null_material/></material>\n" + quad_xml +
	         "\n<model><scale>1</scale><mesh_name>quad</mesh_name></model>",
	     "ObjectExcep: Must be at least one frame. (In element 'model', around line 7, column 1)"},
	    {"meshlight with a texture",
	     ok + quad_xml +
	         "\n<meshlight><pos>0 0 0</pos><scale>1</scale><mesh_name>quad</mesh_name><texture/>"
	         "<spectrum><uniform><value>1</value></uniform></spectrum></meshlight>",
	     "Meshlights are obsolete - textured meshlight support has been dropped; use emitting materials instead."},
	    {"sphere without frames", ok + "<sphere><radius>1</radius><material_name>grey</material_name></sphere>",
	     "Must be at least one frame.  (In element 'sphere', around line 5, column 1)"},
	    {"model of scale 0",
	     ok + "<material><name>other</name><null_material/></material>\n" + quad_xml +
	         "\n<model><pos>0 0 0</pos><scale>0</scale><mesh_name>quad</mesh_name></model>",
	     "ObjectExcep: transformation matrix is not invertible (In element 'model', around line 7, column 1)"},
	    {"key frames ending before 1",
	     ok + "<sphere><radius>1</radius><material_name>grey</material_name>"
	          "<keyframe><time>0</time><pos>0 0 0</pos><rotation_quaternion><axis>0 0 1</axis><angle>0</angle>"
	          "</rotation_quaternion></keyframe><keyframe><time>0.5</time><pos>0 0 0</pos><rotation_quaternion>"
	          "<axis>0 0 1</axis><angle>0</angle></rotation_quaternion></keyframe></sphere>",
	     "Last frame must have time >= 1.0  (In element 'sphere', around line 5, column 1)"},
	    {"key frame without rotation",
	     ok + "<sphere><radius>1</radius><material_name>grey</material_name>\n"
	          "<keyframe><time>0</time><pos>0 0 0</pos></keyframe></sphere>",
	     "Failed to find expected element 'rotation_quaternion' (In element 'keyframe', around line 6, column 1)"},
	    {"exit portal of scale 0",
	     ok + "<material><name>other</name><null_material/></material>\n" + quad_xml +
	         "\n<exit_portal><pos>0 0 0</pos><scale>0</scale><mesh_name>quad</mesh_name></exit_portal>",
	     "ObjectExcep: transformation matrix is not invertible (In element 'exit_portal', around line 7, column 1)"},
	    {"meshlight of an undefined mesh",
	     ok + "<meshlight><pos>0 0 0</pos><scale>1</scale><mesh_name>none</mesh_name>"
	          "<spectrum><uniform><value>1</value></uniform></spectrum></meshlight>",
	     "MeshLight tried to use undefined mesh 'none'. (In element 'meshlight', around line 5, column 1)"},
	    {"meshlight without spectrum",
	     ok + "<meshlight><pos>0 0 0</pos><scale>1</scale><mesh_name>none</mesh_name>"
	          "<texture/></meshlight>",
	     "No 'spectrum' element found in meshlight element. (In element 'meshlight', around line 5, column 1)"},
	    {"background settings with another material name",
	     ok + "<background_settings><background_material>" + grey_xml +
	         "</background_material><emission_scale><material_name>grey</material_name><measure>luminance</measure>"
	         "<value>3</value></emission_scale></background_settings>",
	     "No such material 'grey'"},
	    {"empty volume parameter",
	     ok + "<medium><name>m</name><basic><ior>1.3</ior><cauchy_b_coeff>0</cauchy_b_coeff>"
	          "<absorption_coefficient/></basic></medium>",
	     "invalid volume parameter type."},
	    {"phase function of two kinds",
	     ok + "<medium><name>m</name><basic><ior>1.3</ior><cauchy_b_coeff>0</cauchy_b_coeff>"
	          "<absorption_coefficient_spectrum><uniform><value>1</value></uniform></absorption_coefficient_spectrum>"
	          "<subsurface_scattering><scattering_coefficient_spectrum><uniform><value>1</value></uniform>"
	          "</scattering_coefficient_spectrum>\n<phase_function><uniform/><henyey_greenstein/></phase_function>"
	          "</subsurface_scattering></basic></medium>",
	     "Found unexpected element 'henyey_greenstein' (Already parsed mutually exclusive element called "
	     "'uniform').  (In element 'phase_function', around line 6, column 1)"},
	    {"medium without kind", ok + "<medium><precedence>3</precedence></medium>",
	     "Medium type not found. (In element 'medium', around line 5, column 1)"},
	    {"specular medium defined later",
	     ok + "<material><name>glass</name>\n<specular><internal_medium_name>water</internal_medium_name>"
	          "</specular></material>",
	     "Error while parsing specular: medium with name 'water' not already defined in scene file. (In element "
	     "'specular', around line 6, column 1)"},
	    {"blend operand defined later",
	     ok + "<material><name>mix</name>\n<blend><a_name>grey</a_name><b_name>later</b_name><blend><constant>0.5"
	          "</constant></blend></blend></material>",
	     "Blend Material: No material with name 'later' defined. (In element 'blend', around line 6, column 1)"},
	    {"phong fresnel scale out of range",
	     ok + "<material><name>p</name>\n<phong><exponent><constant>10</constant></exponent>"
	          "<fresnel_scale>1.5</fresnel_scale></phong></material>",
	     "Error while parsing phong material: Phong: fresnel_scale must be in range [0, 1]  (In element 'phong', "
	     "around line 6, column 1)"},
	    {"phong ior below 1",
	     ok + "<material><name>p</name>\n<phong><exponent><constant>10</constant></exponent>"
	          "<ior>0.5</ior></phong></material>",
	     "Error while parsing phong material: Phong: ior must be >= 1  (In element 'phong', around line 6, column 1)"},
	    {"phong negative exponent",
	     ok + "<material><name>p</name>\n  <phong><exponent><constant>-1</constant></exponent></phong></material>",
	     "Error while parsing phong material: Phong: exponent must be >= 0  (In element 'phong', around line 6, "
	     "column 3)"},
	    {"blend of two delta materials",
	     ok + "<material><name>n</name><null_material/></material>\n<material><name>mix</name><blend><a_name>n"
	          "</a_name><b_name>n</b_name><blend><constant>0.5</constant></blend></blend></material>",
	     "Error while parsing blend material: Blend Material Error: both materials 'a' and 'b' are delta materials "
	     "(specular or null)  (In element 'blend', around line 6, column 27)"},
	    {"second background",
	     ok + "<background><spectrum><uniform><value>1</value></uniform></spectrum></background>\n"
	          "<skylight><sundir>0 0 1</sundir><turbidity>2</turbidity></skylight>",
	     "WorldExcep: Can't set a background material when it has already been set. (In element 'skylight', around "
	     "line 6, column 1)"},
	    {"reinhard burn 0",
	     camera_xml + "\n<tonemapping>\n<reinhard><pre_scale>1</pre_scale><post_scale>1</post_scale>"
	                  "<burn>0</burn></reinhard></tonemapping>",
	     "burn must be greater than 0.0 (In element 'reinhard', around line 4, column 1)"},
	    {"alias of an undefined material",
	     ok + "<alias_material><current_name>x</current_name><new_name>y</new_name>"
	          "</alias_material>",
	     "Tried to create an alias for the material with name 'x', which has not been defined.  (In element "
	     "'alias_material', around line 5, column 1)"},
	    {"material of no kind", ok + "<material><name>f</name><fast_sss/></material>",
	     "no material element of any type found (In element 'material', around line 5, column 1)"},
	};
	for(const BadSnippet& c : cases)
	{
		// All cases share one EXPECT_EQ, so without this label a failure would not say which table
		// entry it came from.
		SCOPED_TRACE(c.what);
		// A failed load keeps what it had already read. With a shared loader, "grey" from one case
		// would still be defined in the next, and the cases expecting an undefined material would
		// no longer fail as written.
		World fresh_world;
		SceneLoader fresh_loader("base", "cache");
		CameraParseSettings fresh_camera;
		RendererSettings fresh_settings;
		// Builds the same wrapper as load(), which cannot be called here because it would use the
		// fixture's shared loader and world.
		const std::string path = write("scene.tvs", "<scene>\n" + c.body + "\n</scene>\n");
		const std::string message = scene_test::errorOf<SceneLoaderExcep>(
		    [&]() {
			    fresh_loader.loadScene(thread_context, fresh_world, dir.string(), path, true, fresh_settings, out,
			                           fresh_camera);
		    });
		EXPECT_EQ(message, c.message);
	}
}

// Settings are stored key by key while the element is read, and an error does not roll back the
// ones already stored.
TEST_F(SceneDocumentTest, KeysBeforeABadOneStayApplied)
{
	// Column 38 follows from the 19 characters of the opening tag and the 18 of the width element
	// before the height.
	EXPECT_EQ(load("<renderer_settings><width>320</width><height>0</height></renderer_settings>"),
	          "height must be >= 1.  (In element 'height', around line 2, column 38)");
	EXPECT_EQ(settings.width, 320);
	// The rejected 0 never reaches the settings, so height keeps the value it had before the load.
	EXPECT_EQ(settings.height, 450);
}

TEST_F(SceneDocumentTest, ElementsBeforeAFailureStayInTheWorld)
{
	EXPECT_EQ(load(camera_xml + "\n" + tonemapping_xml + "\n" + grey_xml +
	               "\n<sphere><center>0 0 0</center><radius>1</radius><material_name>grey</material_name></sphere>"
	               "\n<bogus/>"),
	          "Unknown element type: bogus (In element 'bogus', around line 6, column 1)");
	EXPECT_EQ(world.objects.size(), 1u);
}

// Follows a chain of two includes: scene.tvs names sub/first.tvs, which names second.tvs with no
// folder. That file exists only inside sub, so resolving it against the main scene's folder would
// fail.
TEST_F(SceneDocumentTest, IncludesResolveAgainstTheIncludingFilesFolder)
{
	write("sub/first.tvs",
	      "<scenedata><include><pathname>second.tvs</pathname></include>" + camera_xml + "</scenedata>");
	write("sub/second.tvs", "<scenedata>" + grey_xml + "</scenedata>");
	// The sphere uses "grey" from the innermost file, which shows that definitions made in nested
	// includes are visible to later elements of the main scene.
	EXPECT_EQ(load("<include><pathname>sub/first.tvs</pathname></include>\n" + tonemapping_xml +
	               "\n<sphere><center>0 0 0</center><radius>1</radius><material_name>grey</material_name></sphere>"),
	          "<no error>");
	EXPECT_EQ(world.objects.size(), 1u);
	// The camera element stands in sub/first.tvs, so the recorded directory is that file's folder
	// and not the folder of scene.tvs.
	EXPECT_EQ(camera_settings.scene_directory, (dir / "sub").string());
	// Stops the test here if the count is wrong, since the next checks index into the vector. The
	// outer file comes first because its line is printed before its content is read.
	ASSERT_EQ(out.lines.size(), 2u);
	EXPECT_EQ(out.lines[0], "Processing included XML file '" + (dir / "sub/first.tvs").string() + "'...");
	EXPECT_EQ(out.lines[1], "Processing included XML file '" + (dir / "sub/second.tvs").string() + "'...");
}

// A compile error's line and column lie inside the shader text: the message also names the material and
// where its element stands, in the included file that holds it.
TEST_F(SceneDocumentTest, ShaderCompileErrorNamesTheMaterialAndItsElement)
{
	// The factory is global and TearDown does not remove it, so another test in the same process
	// may have installed one already.
	if(!Lang::VMFactory::instance)
		Lang::VMFactory::install(std::make_unique<Lang::VMFactory>());
	const std::string included =
	    write("sub/materials.tvs", "<scenedata>\n\n  <material><name>wood</name><diffuse><albedo><shader><shader>"
	                               "def eval(vec3 pos) vec3 : nosuch(pos)</shader></shader></albedo></diffuse>"
	                               "</material></scenedata>");
	// Building a shader needs the source tree's Resources folder as base directory, so the
	// fixture's loader does not serve here.
	SceneLoader with_library(TAVRIN_SOURCE_DIR "/Resources", "cache");
	const std::string path = write("scene.tvs", "<scene>\n<include><pathname>sub/materials.tvs</pathname></include>"
	                                            "\n</scene>\n");
	// Keeps anything the build prints out of the test log. The capture has to be ended by
	// GetCapturedStdout before another one can start, so the two calls must stay paired around the
	// load.
	testing::internal::CaptureStdout();
	const std::string message = scene_test::errorOf<SceneLoaderExcep>(
	    [&]()
	    { with_library.loadScene(thread_context, world, dir.string(), path, true, settings, out, camera_settings); });
	testing::internal::GetCapturedStdout();
	// The included path appears twice: once in the shader error itself and once in the trailing
	// part that says which file holds the element.
	EXPECT_EQ(message, "Error while building the shader of material 'wood' in '" + included +
	                       "': Builder: no function with signature nosuch(vec3) declared or defined. (line 1, column "
	                       "27)  (In element 'material', around line 3, column 3) (In file '" +
	                       included + "')");
}

// An absolute path is used as it stands, not joined to the scene's folder, and the message repeats
// it unchanged. The included file is then refused because its root is "scene", which only the main
// file may have; included files need "scenedata".
TEST_F(SceneDocumentTest, AbsoluteIncludeAndWrongRoot)
{
	const std::string absolute = write("elsewhere/defs.tvs", "<scene>" + grey_xml + "</scene>");
	EXPECT_EQ(load("<include><pathname>" + absolute + "</pathname></include>"),
	          "Could not find root 'scenedata' element in file '" + absolute + "'.");
}

// Covers three ways for a file to come back while it is still being read. Each must end in an
// error instead of endless recursion.
TEST_F(SceneDocumentTest, IncludeCyclesAreRefused)
{
	// Directly, through another file, and through a path spelt differently.
	write("self.tvs", "<scenedata>\n<include><pathname>self.tvs</pathname></include></scenedata>");
	EXPECT_EQ(load("<include><pathname>self.tvs</pathname></include>"),
	          "Include cycle detected: '" + (dir / "self.tvs").string() +
	              "' (In element 'include', around line 2, column 1) (In file '" + (dir / "self.tvs").string() + "')");

	// The second visit to a.tvs arrives as "a/../b/./../a/a.tvs", which differs as text from
	// "a/a.tvs". Comparing the raw strings would miss the cycle, although the message still prints
	// the path as it was spelt.
	write("a/a.tvs", "<scenedata><include><pathname>../b/b.tvs</pathname></include></scenedata>");
	write("b/b.tvs", "<scenedata><include><pathname>./../a/a.tvs</pathname></include></scenedata>");
	const std::string message = load("<include><pathname>a/a.tvs</pathname></include>");
	// The error names the included file that holds the element, not the files including it.
	EXPECT_EQ(message, "Include cycle detected: '" + (dir / "a").string() +
	                       "/../b/./../a/a.tvs' (In element 'include', around line 1, column 12) (In file '" +
	                       (dir / "a").string() + "/../b/b.tvs')");

	// The scene file itself included from an included file.
	write("back.tvs", "<scenedata><include><pathname>scene.tvs</pathname></include></scenedata>");
	// Calling rfind with position 0 can only match at the start, so a result of 0 means the
	// message begins with this text. The main file's root is "scene", so the cycle must be caught
	// before the check of an included file's root, or a different error would appear.
	EXPECT_EQ(load("<include><pathname>back.tvs</pathname></include>").rfind("Include cycle detected: ", 0), 0u);
}

TEST_F(SceneDocumentTest, IncludeChainsAreCappedInDepth)
{
	// 150 distinct files, each including the next: refused at depth 100 rather than recursing on.
	for(int i = 0; i < 150; ++i)
		write("chain/" + std::to_string(i) + ".tvs",
		      "<scenedata><include><pathname>" + std::to_string(i + 1) + ".tvs</pathname></include></scenedata>");
	// The last file names 150.tvs, which does not exist. Reaching it would give another error, so
	// the expected message also shows that the loader stopped earlier.
	const std::string message = load("<include><pathname>chain/0.tvs</pathname></include>");
	// The limit counts the main scene too: scene.tvs and 0.tvs to 98.tvs make 100 open files, so
	// 99.tvs is the first one refused. The message starts like a real cycle, and only the text in
	// brackets tells the two apart.
	EXPECT_EQ(message.rfind("Include cycle detected: '" + (dir / "chain/99.tvs").string() +
	                            "' (includes nested more than 100 deep) ",
	                        0),
	          0u)
	    << message;
}

// Only files still being read count for the cycle check; once defs.tvs is finished it may be read
// again. The second pass also defines "grey" a second time, which is accepted.
TEST_F(SceneDocumentTest, TheSameFileMayBeIncludedTwiceInSequence)
{
	write("defs.tvs", "<scenedata>" + grey_xml + "</scenedata>");
	EXPECT_EQ(load(camera_xml + tonemapping_xml +
	               "<include><pathname>defs.tvs</pathname></include>"
	               "<include><pathname>defs.tvs</pathname></include>"),
	          "<no error>");
}

// With the flag off, even a meshlight with an unknown child loads without error, because its
// content is not parsed. The second load reads the same text with the flag on and must fail on
// that child.
TEST_F(SceneDocumentTest, LightElementsAreSkippedWithoutTheLightsFlag)
{
	const std::string body = camera_xml + tonemapping_xml +
	                         "<meshlight><bad/></meshlight><rectanglelight/><exit_portal/><env_map/>"
	                         "<metadata><anything/></metadata><script>x</script>";
	EXPECT_EQ(load(body, false), "<no error>");
	// New objects keep the camera and other state of the first load from influencing the second,
	// which reads the scene.tvs that load() has just written.
	World other_world;
	SceneLoader other_loader("base", "cache");
	CameraParseSettings other_camera;
	EXPECT_EQ(scene_test::errorOf<SceneLoaderExcep>(
	              [&]()
	              {
		              // Passing true for the lights flag is the difference that matters between
		              // the two loads.
		              other_loader.loadScene(thread_context, other_world, dir.string(), (dir / "scene.tvs").string(),
		                                     true, settings, out, other_camera);
	              }),
	          "Found unexpected element 'bad'.  (In element 'meshlight', around line 2, column " +
	              std::to_string(camera_xml.size() + tonemapping_xml.size() + 1) + ")");
}

// Defines "water", then "air", then "water" again. The world receives one medium for each name,
// sorted by name rather than by place in the file.
TEST_F(SceneDocumentTest, MediaReachTheWorldInNameOrderAndReplacedOnesStayOwned)
{
	const std::string basic = "<basic><ior>1.3</ior><cauchy_b_coeff>0</cauchy_b_coeff><absorption_coefficient_spectrum>"
	                          "<uniform><value>1</value></uniform></absorption_coefficient_spectrum></basic>";
	EXPECT_EQ(load(camera_xml + tonemapping_xml + "<medium><name>water</name>" + basic + "</medium>" +
	               "<material><name>glass</name><specular><internal_medium_name>water</internal_medium_name>"
	               "</specular></material>"
	               "<medium><name>air</name>" +
	               basic + "</medium><medium><name>water</name><precedence>5</precedence>" + basic + "</medium>"),
	          "<no error>");
	ASSERT_EQ(world.media.size(), 2u);
	EXPECT_EQ(world.media[0]->getName(), "air");
	EXPECT_EQ(world.media[1]->getName(), "water");
	// Only the second "water" sets a precedence of 5, so this shows that the later definition is
	// the one in the world.
	EXPECT_EQ(world.media[1]->getPrecedence(), 5);
	// The first "water" is still referenced by the glass material: the loader keeps it.
	EXPECT_EQ(loader.getLoadContext().numReplacedMedia(), 1u);
}

// The body defines neither "grey" nor "other", yet the load succeeds: a mesh light puts its own
// material at each index of the mesh and does not look up the names the mesh lists.
TEST_F(SceneDocumentTest, MultiMaterialMeshLightBindsItsMaterialAtEveryIndex)
{
	EXPECT_EQ(load(camera_xml + tonemapping_xml + quad_xml +
	               "<meshlight><pos>0 0 0</pos><scale>1</scale><mesh_name>quad</mesh_name>"
	               "<spectrum><uniform><value>1</value></uniform></spectrum></meshlight>"),
	          "<no error>");
	ASSERT_EQ(world.objects.size(), 1u);
	const Object& light = *world.objects[0];
	// Both indices need a binding, because a hit on either triangle is routed by its index.
	// Comparing the pointers shows that they share one material object.
	ASSERT_EQ(light.getMaterialBindings().size(), 2u);
	EXPECT_EQ(light.getMaterialBindings()[0]->material.getPointer(),
	          light.getMaterialBindings()[1]->material.getPointer());
}

// An efficacy of 17 lm/W times 100 W drawn gives 1700 lm. Each material index covers 0.5 of the
// total area of 1, so each gets 1700 * 0.5 / 1 = 850 lm.
TEST_F(SceneDocumentTest, MultiMaterialMeshLightSharesItsFluxByArea)
{
	// quad: two triangles of equal area, one per material index; the light emits 1700 lm in all.
	EXPECT_EQ(load(camera_xml + tonemapping_xml + quad_xml +
	               "<meshlight><pos>0 0 0</pos><scale>1</scale><mesh_name>quad</mesh_name>"
	               "<spectrum><uniform><value>1</value></uniform></spectrum><efficacy_scale>"
	               "<overall_luminous_efficacy>17</overall_luminous_efficacy><power_drawn>100</power_drawn>"
	               "</efficacy_scale></meshlight>"),
	          "<no error>");
	ASSERT_EQ(world.objects.size(), 1u);
	const std::vector<EmitterScale>& scales = world.objects[0]->getEmitterScales();
	ASSERT_EQ(scales.size(), 2u);
	for(const EmitterScale& s : scales)
	{
		// The value is a total flux for the index, so it has to be split by area. Giving both
		// indices the full 1700 would double the light's output.
		EXPECT_EQ(s.measure, EmitterScale::LUMINOUS_FLUX);
		EXPECT_NEAR(s.value, 850.0, 1e-9);
	}
}

// The emission scale has to call the material "background_material", whatever its own name is. The
// table of malformed snippets holds the opposite case, where "grey" is refused.
TEST_F(SceneDocumentTest, BackgroundSettingsReadTheMaterialWithoutAlbedoAndItsScale)
{
	EXPECT_EQ(load(camera_xml + tonemapping_xml + "<background_settings><background_material>" + grey_xml +
	               "</background_material><emission_scale><material_name>background_material</material_name>"
	               "<measure>luminance</measure><value>3</value></emission_scale></background_settings>"),
	          "<no error>");
	ASSERT_FALSE(world.background_material.isNull());
	ASSERT_EQ(world.background_emitter_scales.size(), 1u);
	EXPECT_EQ(world.background_emitter_scales[0].measure, 3);
	EXPECT_EQ(world.background_emitter_scales[0].value, 3.0);
	// The nested material is also registered under its own name, so a later element could use
	// "grey".
	EXPECT_TRUE(loader.getLoadContext().materials.isInserted("grey"));
}

// A second tonemapping element replaces the first, unlike a second camera, which is an error. The
// key frame here has only a time, which would be refused if the frames were used; the model's own
// position makes the loader pass over it.
TEST_F(SceneDocumentTest, LaterToneMappingWinsAndModelPositionBeatsKeyFrames)
{
	EXPECT_EQ(load(camera_xml + tonemapping_xml +
	               "<tonemapping><reinhard><pre_scale>1</pre_scale><post_scale>1</post_scale></reinhard></tonemapping>"
	               "<material><name>other</name><null_material/></material>" +
	               grey_xml +
	               "<mesh><name>quad</name><normal_smoothing>false</normal_smoothing><embedded_2>"
	               "<used_material_name>other</used_material_name><used_material_name>grey</used_material_name>"
	               "<v p=\"0 0 0\"/><v p=\"1 0 0\"/><v p=\"1 1 0\"/><t v=\"0 1 2\" m=\"1\"/></embedded_2></mesh>"
	               "<model><pos>1 2 3</pos><keyframe><time>0.5</time></keyframe><scale>2</scale>"
	               "<mesh_name>quad</mesh_name></model>"),
	          "<no error>");
	// The cast gives null for another type of tone mapper, so the check fails if the linear one
	// from the start of the body were still set.
	EXPECT_TRUE(dynamic_cast<const ReinhardToneMapper*>(settings.tone_mapper.getPointer()));
	ASSERT_EQ(world.objects.size(), 1u);
	// Materials sit at the mesh's own indices ("other" 0, "grey" 1), not in the names' sorted order.
	const Object& model = *world.objects[0];
	// The mesh's only triangle uses index 1, yet index 0 is bound as well: bindings follow the
	// mesh's list of names, not the indices its triangles use.
	ASSERT_EQ(model.getMaterialBindings().size(), 2u);
	EXPECT_EQ(model.getMaterialBindings()[0]->material.getPointer(),
	          loader.getLoadContext().materials.getValue("other").getPointer());
	EXPECT_EQ(model.getMaterialBindings()[1]->material.getPointer(),
	          loader.getLoadContext().materials.getValue("grey").getPointer());
}

// The position is the centre of the rectangle: a width of 2 gives x from -1 to 1, and a height of
// 1 gives y from -0.5 to 0.5.
TEST_F(SceneDocumentTest, RectangleLightVertices)
{
	EXPECT_EQ(load(camera_xml + tonemapping_xml +
	               "<rectanglelight><pos>0 0 0</pos><width>2</width><height>1</height><layer>2</layer>"
	               "<spectrum><uniform><value>1</value></uniform></spectrum></rectanglelight>"),
	          "<no error>");
	ASSERT_EQ(world.objects.size(), 1u);
	// Casting to a reference throws std::bad_cast if the geometry is of another type, so the test
	// fails here and does not read a wrong object.
	const RayMesh& mesh = dynamic_cast<const RayMesh&>(world.objects[0]->getGeometry());
	ASSERT_EQ(mesh.vertices.size(), 4u);
	// Order matters as well as position: the corners run from the low x, low y one up, across and
	// down again. The values are exact in float, which allows EXPECT_EQ.
	const float expected[4][2] = {{-1, -0.5f}, {-1, 0.5f}, {1, 0.5f}, {1, -0.5f}};
	for(int i = 0; i < 4; ++i)
	{
		EXPECT_EQ(mesh.vertices[i].pos.x, expected[i][0]);
		EXPECT_EQ(mesh.vertices[i].pos.y, expected[i][1]);
		EXPECT_EQ(mesh.vertices[i].pos.z, 0.0f);
	}
	EXPECT_EQ(mesh.triangles.size(), 2u);
	// The layer given in the XML reaches the object through the light's material.
	EXPECT_EQ(world.objects[0]->getMaxLayerIndex(), 2u);
}

} // namespace
