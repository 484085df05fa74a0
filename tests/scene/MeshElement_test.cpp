/*
 * Reads complete mesh elements through SceneLoader::parseMesh and checks that a RayMesh ends up in
 * the context under its name, or that the error text is exact and the name stays free. Each read
 * returns one string, "<no error>" on success, after which a test looks into the mesh map or the
 * recorded output lines. Context and output are shared by the reads within a test, so a name
 * defined early in it stays taken, while the next test starts afresh.
 */
#include "geometry/RayMesh.h"
#include "geometry/ThreadContext.h"
#include "scene/SceneLoader.h"
#include "tests/scene/RecordingHandler.h"
#include "tests/scene/SceneTestUtils.h"
#include "utils/FileUtils.h"
#include "utils/TinyXmlWrapper.h"

#include <filesystem>

using scene_test::Doc;
using scene_test::RecordingPrintOutput;
using scene_test::TempDir;

namespace
{

// One triangle whose m index 0 refers to the single used_material_name; the index has to be below
// the number of such names.
const char* triangle = "<embedded_2><used_material_name>m</used_material_name><v p=\"0 0 0\"/><v p=\"1 0 0\"/>"
                       "<v p=\"0 1 0\"/><t v=\"0 1 2\" m=\"0\"/></embedded_2>";

// Holds what parseMesh needs for one test, including a temporary directory that stands for the
// scene's folder.
class MeshElement : public ::testing::Test
{
protected:
	// Two exception types are turned into text, so a missing child reported by the XML wrapper can
	// be checked in the same way as the loader's own errors.
	std::string read(const std::string& xml, bool verbose = false)
	{
		Doc d(xml);
		SceneLoaderArgs args{thread_context, context, out, verbose, dir.path, "base", "cache"};
		return scene_test::errorOf<SceneLoaderExcep, TinyXMLWrapperExcep>(
		    [&] { SceneLoader::parseMesh(args, &d.root(), *reinterpret_cast<World*>(world_storage)); });
	}
	// The cast is to a reference, so a geometry of another class under this name throws
	// std::bad_cast and fails the test at once.
	const RayMesh& mesh(const std::string& name)
	{
		return dynamic_cast<const RayMesh&>(*context.meshes.getValue(name));
	}

	TempDir dir;
	ThreadContext thread_context;
	SceneLoadContext context;
	RecordingPrintOutput out;
	alignas(64) unsigned char world_storage[64] = {}; // the reader does not touch its world
};

} // namespace

TEST_F(MeshElement, InlineFormsDefineNamedMeshes)
{
	ASSERT_EQ(read(std::string("<mesh><name>a</name><normal_smoothing>false</normal_smoothing><scale>2</scale>") +
	               triangle + "</mesh>"),
	          "<no error>");
	EXPECT_EQ(mesh("a").triangles.size(), 1u);
	EXPECT_EQ(mesh("a").getName(), "a");
	ASSERT_EQ(read("<mesh><name>b</name><normal_smoothing>true</normal_smoothing><embedded>"
	               "<vertex pos=\"0 0 0\"/><vertex pos=\"1 0 0\"/><vertex pos=\"0 1 0\"/><vertex pos=\"1 1 0\"/>"
	               "<triangle_set><material_name>m</material_name><tri>0 1 2</tri><tri>1 3 2</tri></triangle_set>"
	               "</embedded></mesh>"),
	          "<no error>");
	// Four vertices and two triangles that share the edge between vertices 1 and 2.
	EXPECT_EQ(mesh("b").triangles.size(), 2u);
}

TEST_F(MeshElement, DuplicatesSourcesAndEmptyMeshes)
{
	// The closing tag is left off so that it can be added at each use.
	const std::string a = std::string("<mesh><name>a</name><normal_smoothing>false</normal_smoothing>") + triangle;
	ASSERT_EQ(read(a + "</mesh>"), "<no error>");
	EXPECT_EQ(read(a + "</mesh>"),
	          "Mesh with name 'a' already defined; mesh names must be unique. (In element 'mesh', around line 1, "
	          "column 1)");
	EXPECT_EQ(read("<mesh><name>n</name><normal_smoothing>false</normal_smoothing></mesh>"),
	          "Mesh not created. (missing 'embedded' or 'external' element) (In element 'mesh', around line 1, column "
	          "1)");
	// The count of sources is checked before any of them is read: x.obj does not exist, yet the
	// message is about the number of sources.
	EXPECT_EQ(read(std::string("<mesh><name>two</name><normal_smoothing>false</normal_smoothing>") + triangle +
	               "<external><path>x.obj</path></external></mesh>"),
	          "Mesh 'two' has more than one of 'embedded', 'embedded_2' and 'external'; give exactly one. (In element "
	          "'mesh', around line 1, column 1)");
	EXPECT_FALSE(context.meshes.isInserted("two"));
	EXPECT_EQ(read("<mesh><name>s</name>" + std::string(triangle) + "</mesh>"),
	          "could not find element 'normal_smoothing' in element 'mesh' (around line 1)");

	// No triangle: a warning, and the name stays free.
	const std::string empty = "<mesh><name>e</name><normal_smoothing>false</normal_smoothing><embedded_2>"
	                          "<v p=\"0 0 0\"/></embedded_2></mesh>";
	ASSERT_EQ(read(empty), "<no error>");
	// The whole list is compared, so this also shows that the failed reads above wrote nothing to
	// the output; they report by exception alone.
	EXPECT_EQ(out.lines, (std::vector<std::string>{"WARNING: Mesh 'e' had zero triangles, ignoring it."}));
	EXPECT_FALSE(context.meshes.isInserted("e"));
	// The ignored mesh did not claim its name, so a real mesh can still take it.
	EXPECT_EQ(
	    read("<mesh><name>e</name><normal_smoothing>false</normal_smoothing>" + std::string(triangle) + "</mesh>"),
	    "<no error>");
}

TEST_F(MeshElement, SubdivisionLevelsOutsideTheRangeAreRefused)
{
	// These are the nearest values outside the accepted range of 0 to 30.
	for(const char* levels : {"-1", "31"})
	{
		SCOPED_TRACE(levels);
		EXPECT_EQ(read(std::string("<mesh><name>a</name><normal_smoothing>false</normal_smoothing>\n"
		                           "<max_num_subdivisions>") +
		               levels + "</max_num_subdivisions>" + triangle + "</mesh>"),
		          std::string("max_num_subdivisions must be between 0 and 30 (got ") + levels +
		              ").  (In element 'max_num_subdivisions', around line 2, column 1)");
		EXPECT_FALSE(context.meshes.isInserted("a"));
	}
	ASSERT_EQ(read(std::string("<mesh><name>a</name><normal_smoothing>false</normal_smoothing>"
	                           "<max_num_subdivisions>30</max_num_subdivisions>") +
	               triangle + "</mesh>"),
	          "<no error>");
	// The upper bound itself is accepted and reaches the mesh unchanged.
	EXPECT_EQ(mesh("a").max_num_subdivisions, 30u);
}

TEST_F(MeshElement, ReaderErrorsAreWrapped)
{
	EXPECT_EQ(read("<mesh><name>a</name><normal_smoothing>false</normal_smoothing><embedded_2><x/></embedded_2>"
	               "</mesh>"),
	          "TavrinModelParser2Excep: Unexpected element 'x'. (In element 'mesh', around line 1, column 1)");
	EXPECT_EQ(read("<mesh><name>a</name><normal_smoothing>false</normal_smoothing><embedded><vertex/></embedded>"
	               "</mesh>"),
	          "TavrinModelParserExcep: Vertex element was missing 'pos' attribute. (In element 'mesh', around line 1, "
	          "column 1)");
	// No used_material_name is given, so even index 0 is out of range. Vertices 1 and 2 are
	// missing as well, but the material index is what gets reported.
	EXPECT_EQ(read("<mesh><name>a</name><normal_smoothing>false</normal_smoothing><embedded_2><v p=\"0 0 0\"/>"
	               "<t v=\"0 1 2\" m=\"0\"/></embedded_2></mesh>"),
	          "ModelLoadingStreamHandlerExcep: Triangle material_index is out of bounds.  (material index=0) (In "
	          "element 'mesh', around line 1, column 1)");
	const std::string missing = dir.path + "/none.obj";
	EXPECT_EQ(read("<mesh><name>a</name><normal_smoothing>false</normal_smoothing><external><path>none.obj</path>"
	               "</external></mesh>"),
	          "CSModelLoaderExcep: ModelFormatDecoderExcep for model '" + missing + "': could not open '" + missing +
	              "' for reading. (In element 'mesh', around line 1, column 1)");
	// None of the four failures, raised at different depths of the reading, leaves a partly built
	// mesh under the name.
	EXPECT_FALSE(context.meshes.isInserted("a"));
}

TEST_F(MeshElement, ExternalPathsUseSlashesAndTheSceneDirectory)
{
	std::filesystem::create_directories(dir.path + "/models/sub");
	// OBJ face indices count from 1, so f 1 2 3 uses the three vertices above it.
	dir.file("models/sub/t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 1 2 3\n");
	testing::internal::CaptureStdout();
	// The path is written with backslashes and must be found on disk with slashes, below the scene
	// directory. The last argument turns verbose on, which produces the two output lines checked
	// at the end.
	const std::string e = read("<mesh><name>obj</name><normal_smoothing>false</normal_smoothing><external>"
	                           "<path>models\\sub\\t.obj</path></external></mesh>",
	                           true);
	// The capture ends before the first ASSERT, because a failing ASSERT returns from the test and
	// would leave standard output captured.
	testing::internal::GetCapturedStdout();
	ASSERT_EQ(e, "<no error>");
	EXPECT_EQ(mesh("obj").triangles.size(), 1u);
	ASSERT_EQ(out.lines.size(), 2u);
	EXPECT_EQ(out.lines[0], "Loading external mesh 'obj' from path '" + dir.path + "/models/sub/t.obj'...");
	EXPECT_EQ(out.lines[1], "\tDone.");
}
