// Scene packer: packing rewrites references to bare entry names and the unpacked folder loads; unpacking
// refuses hostile archives without writing outside the target or leaving partial files.
#include "geometry/IESData.h"
#include "geometry/ThreadContext.h"
#include "materials/TextureServer.h"
#include "scene/CameraParseSettings.h"
#include "scene/SceneLoader.h"
#include "scene/TavrinScenePacker.h"
#include "scene/World.h"
#include "tests/scene/SceneTestUtils.h"
#include "tests/utils/BoundedChild.h"
#include "utils/FileUtils.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

namespace fs = std::filesystem;

namespace
{

// Builds small scene folders and zip archives below a temporary root, runs TavrinScenePacker on
// them, and compares exception messages, printed lines, archive entries and the files left on
// disk. Packing tests write sources, pack them through run() and read the archive back with
// minizip, so its content is checked without relying on unpack(). Apart from the round trip,
// unpacking tests build their archives with writeZip(), whose raw entries may declare a size and
// CRC that disagree with their data. Each run() replaces the captured output, so a check of
// printed must stand before the next run().
const std::string camera_xml =
    "<camera><pos>0 -6 1</pos><up>0 0 1</up><forwards>0 1 0</forwards><aperture_radius>0.001</aperture_radius>"
    "<focus_distance>6</focus_distance><sensor_width>0.036</sensor_width><lens_sensor_dist>0.05</lens_sensor_dist>"
    "<white_balance>D65</white_balance></camera>\n"
    "<tonemapping><linear><scale>1</scale></linear></tonemapping>\n";

// Both arguments go into the XML unescaped, so they must not contain markup characters such as &
// or <.
std::string textureMaterial(const std::string& name, const std::string& path)
{
	return "<material><name>" + name + "</name><diffuse><texture><path>" + path +
	       "</path><uv_set>default</uv_set></texture><albedo><constant><uniform><value>0.5</value></uniform>"
	       "</constant></albedo></diffuse></material>\n";
}

std::string iesProfile()
{
	std::ostringstream s;
	// The counts must agree with the lines that follow: "3 3" announces three vertical and three
	// horizontal angles, hence two lines of "0 45 90" and a table of three rows with three candela
	// values. Changing a count without the tables makes the profile unreadable.
	s << "IESNA:LM-63-1995\n[TEST] fixture\nTILT=NONE\n";
	s << "1 500.0 1.0 3 3 1 2 0.5 0.5 0.1\n1.0 1.0 100\n0 45 90\n0 45 90\n";
	s << "100 80 60\n100 80 60\n100 80 60\n";
	return s.str();
}

// A file that cannot be opened gives an empty string and no failure, so comparing with non-empty
// content also proves that the file exists. Binary mode keeps the bytes exact.
std::string readFile(const fs::path& p)
{
	std::ifstream in(p, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The entries of an archive in archive order, with their contents.
std::vector<std::pair<std::string, std::string>> zipEntries(const std::string& path)
{
	std::vector<std::pair<std::string, std::string>> entries;
	unzFile z = unzOpen(path.c_str());
	// An ASSERT macro needs a function returning void, so a failed open is recorded with EXPECT
	// and the function then leaves by hand with an empty list.
	EXPECT_NE(z, nullptr) << path;
	if(!z)
		return entries;
	for(int r = unzGoToFirstFile(z); r == UNZ_OK; r = unzGoToNextFile(z))
	{
		// minizip terminates the name only when it is shorter than the buffer, so entry names read
		// here must stay below 4096 characters.
		char name[4096];
		unz_file_info info;
		unzGetCurrentFileInfo(z, &info, name, sizeof(name), nullptr, 0, nullptr, 0);
		std::string data(info.uncompressed_size, '\0');
		unzOpenCurrentFile(z);
		if(!data.empty())
		{
			// The call returns the number of bytes delivered or a negative error, so this one
			// comparison catches both short reads and failures.
			EXPECT_EQ(unzReadCurrentFile(z, data.data(), (unsigned int)data.size()), (int)data.size());
		}
		// After an entry has been read to its end, closing it compares the CRC, so a corrupt entry
		// fails here even if its length is right.
		EXPECT_EQ(unzCloseCurrentFile(z), UNZ_OK) << name;
		entries.emplace_back(name, data);
	}
	unzClose(z);
	return entries;
}

// Keeps archive order, which lets the tests pin the order of packing and not just the set of
// entries.
std::vector<std::string> names(const std::vector<std::pair<std::string, std::string>>& entries)
{
	std::vector<std::string> out;
	for(const auto& e : entries)
		out.push_back(e.first);
	return out;
}

// Every "path" and "pathname" text of an XML file.
void collectPaths(const TiXmlElement& e, std::vector<std::string>& out)
{
	// The parent is handled before its children, so the texts come out in document order. An empty
	// element adds an empty string, which keeps the number of results equal to the number of
	// references.
	if(e.ValueStr() == "path" || e.ValueStr() == "pathname")
		out.push_back(e.GetText() ? e.GetText() : "");
	for(const TiXmlElement* c = e.FirstChildElement(); c; c = c->NextSiblingElement())
		collectPaths(*c, out);
}

std::vector<std::string> pathsIn(const std::string& xml)
{
	TiXmlDocument doc;
	doc.Parse(xml.c_str());
	EXPECT_FALSE(doc.Error()) << xml;
	std::vector<std::string> out;
	// A parse error is recorded but does not stop the function, so the root may be absent here and
	// the result is then empty.
	if(doc.RootElement())
		collectPaths(*doc.RootElement(), out);
	return out;
}

// One entry of a hand-made archive. raw entries are stored as given with the declared size and CRC.
struct Entry
{
	std::string name;
	std::string data;
	// When false, minizip deflates the data and works out size and CRC itself, and the two
	// declared fields are ignored.
	bool raw = false;
	unsigned long declared_size = 0;
	unsigned long declared_crc = 0;
};

// The ASSERT macros need a void function and end only this helper. The calling test carries on
// after a failure here.
void writeZip(const std::string& path, const std::vector<Entry>& entries)
{
	zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
	ASSERT_NE(z, nullptr);
	for(const Entry& e : entries)
	{
		// The last argument tells minizip that the data is already in its final form. Together
		// with method 0 (stored) the bytes land in the archive unchanged, and the closing call
		// must then supply size and CRC, which may be false on purpose.
		ASSERT_EQ(zipOpenNewFileInZip2(z, e.name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr,
		                               e.raw ? 0 : Z_DEFLATED, e.raw ? 0 : Z_DEFAULT_COMPRESSION, e.raw ? 1 : 0),
		          ZIP_OK);
		if(!e.data.empty())
		{
			ASSERT_EQ(zipWriteInFileInZip(z, e.data.data(), (unsigned int)e.data.size()), ZIP_OK);
		}
		if(e.raw)
		{
			ASSERT_EQ(zipCloseFileInZipRaw(z, e.declared_size, e.declared_crc), ZIP_OK);
		}
		else
		{
			ASSERT_EQ(zipCloseFileInZip(z), ZIP_OK);
		}
	}
	ASSERT_EQ(zipClose(z, nullptr), ZIP_OK);
}

// Sets the compression method of the named entry in its local and central headers (minizip writes only the
// methods it can compress with).
void setCompressionMethod(const std::string& path, const std::string& entry, int method)
{
	std::string bytes;
	{
		// The inner scope closes the reader before the same path is opened again for writing at
		// the end.
		std::ifstream in(path, std::ios::binary);
		bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}
	// Local header: signature, method at 8, name at 30; central header: method at 10, name at 46.
	const struct
	{
		std::string signature;
		size_t method_at, name_at;
	} headers[] = {{std::string("PK\x03\x04", 4), 8, 30}, {std::string("PK\x01\x02", 4), 10, 46}};
	int patched = 0;
	for(const auto& h : headers)
		for(size_t at = bytes.find(h.signature); at != std::string::npos; at = bytes.find(h.signature, at + 1))
			if(bytes.compare(at + h.name_at, entry.size(), entry) == 0)
			{
				// Zip headers store the method as two bytes, low byte first: 97 becomes 0x61
				// followed by 0x00.
				bytes[at + h.method_at] = (char)(method & 0xff);
				bytes[at + h.method_at + 1] = (char)(method >> 8);
				++patched;
			}
	// One local and one central header must have matched. A missing entry gives 0, and a second
	// entry with the same name or beginning gives more than 2, so neither leaves a wrongly patched
	// archive unnoticed.
	ASSERT_EQ(patched, 2);
	std::ofstream(path, std::ios::binary) << bytes;
}

class ScenePackerTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// Process id and test name keep tests that run at the same time in separate folders. A
		// folder left by an earlier process with the same id is removed before use.
		root = fs::temp_directory_path() / ("tavrin_packer_" + std::to_string(::getpid()) + "_" +
		                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
		fs::remove_all(root);
		fs::create_directories(root);
	}
	void TearDown() override { fs::remove_all(root); }

	// Creates missing parent folders and replaces an existing file, which some tests use to change
	// a file between two runs. Returns the full path, as the packer's messages show it.
	std::string write(const std::string& relative, const std::string& text)
	{
		const fs::path p = root / relative;
		fs::create_directories(p.parent_path());
		std::ofstream(p, std::ios::binary) << text;
		return p.string();
	}

	// Every file and folder below the root, relative to it.
	std::set<std::string> tree() const
	{
		// Folders are listed as well as files, so an empty folder left behind shows up. The set
		// makes the result independent of the order in which the file system lists entries.
		std::set<std::string> out;
		for(const fs::directory_entry& e : fs::recursive_directory_iterator(root))
			out.insert(fs::relative(e.path(), root).string());
		return out;
	}

	// The message of the packer's exception, "<no error>" without one; the printed lines go to printed.
	std::string run(const std::function<void()>& f)
	{
		::testing::internal::CaptureStdout();
		const std::string message = scene_test::errorOf<TavrinScenePackerExcep>(f);
		printed = ::testing::internal::GetCapturedStdout();
		return message;
	}

	fs::path root;
	std::string printed;
};

// Loads a scene file and returns the loader's message ("<no error>") and the number of objects.
std::pair<std::string, size_t> loadScene(const std::string& path)
{
	// Each load gets its own TextureServer and IESData, destroyed again before returning, so
	// loading the unpacked scene does not start with the instances used for the original.
	TextureServer::install(std::make_unique<TextureServer>());
	IESData::install(std::make_unique<IESData>());
	ThreadContext thread_context;
	World world;
	SceneLoader loader("base", "cache");
	RendererSettings settings;
	scene_test::RecordingPrintOutput out;
	CameraParseSettings camera_settings;
	// errorOf turns a SceneLoaderExcep into text, so the destroy calls below are reached after a
	// failed load too.
	const std::string message = scene_test::errorOf<SceneLoaderExcep>(
	    [&]()
	    {
		    loader.loadScene(thread_context, world, FileUtils::getDirectory(path), path, true, settings, out,
		                     camera_settings);
	    });
	const size_t num_objects = world.objects.size();
	IESData::destroy();
	TextureServer::destroy();
	return {message, num_objects};
}

// Full round trip: load the source scene, pack it, unpack it, delete the source and load the
// unpacked copy. Both loads must succeed with the same number of objects.
TEST_F(ScenePackerTest, PackedSceneUnpacksToBareNamesAndLoads)
{
	const std::string examples = std::string(TAVRIN_SOURCE_DIR) + "/examples/objenv/";
	const std::string png = readFile(examples + "sky_latlong.png");
	const std::string obj = readFile(examples + "tetra.obj");
	// Two files share a name in different folders. Only the number in the entry name keeps them
	// apart, as PACKED_0_wood.png and PACKED_1_wood.png.
	write("src/tex/a/wood.png", png);
	write("src/tex/b/wood.png", png);
	write("src/inc/models/tetra.obj", obj);
	write("src/lamp.ies", iesProfile());
	// The path is relative to the included file's own folder, so models/tetra.obj means
	// src/inc/models/tetra.obj and not src/models/tetra.obj.
	write("src/inc/part.tvs", "<scenedata><mesh><name>tetra</name><normal_smoothing>false</normal_smoothing>"
	                          "<external><path>models/tetra.obj</path></external></mesh></scenedata>\n");
	const std::string scene =
	    write("src/scene.tvs", "<scene>\n" + camera_xml + textureMaterial("clay", "tex/a/wood.png") +
	                               textureMaterial("clay_b", "tex/a/wood.png") +
	                               "<env_map><latlong><gain>1</gain><path>tex/b/wood.png</path></latlong></env_map>\n"
	                               "<include><pathname>inc/part.tvs</pathname></include>\n"
	                               "<model><pos>0 0 0</pos><scale>1</scale><mesh_name>tetra</mesh_name><ies_profile>"
	                               "<material_name>clay</material_name><path>lamp.ies</path></ies_profile></model>\n"
	                               "</scene>\n");
	// Loading the unpacked sources first shows that the fixture itself is valid, so a later
	// failure points to packing or unpacking.
	const std::pair<std::string, size_t> original = loadScene(scene);
	ASSERT_EQ(original.first, "<no error>");
	ASSERT_GE(original.second, 1u); // the model

	const std::string archive = (root / "out" / "scene.ptvs").string();
	// The output folder has to exist beforehand: packScene refuses a missing one, as
	// FailedPackingLeavesNoArchive checks.
	fs::create_directories(root / "out");
	ASSERT_EQ(run([&]() { TavrinScenePacker::packScene(scene, archive, true); }), "<no error>");
	// The materials clay and clay_b name the same texture. The second reference prints this line
	// and reuses PACKED_0_wood.png without adding an entry.
	EXPECT_NE(printed.find("'" + root.string() + "/src/tex/a/wood.png' already processed."), std::string::npos)
	    << printed;
	EXPECT_NE(printed.find("Successfully packed Tavrin scene '" + scene + "' to '" + archive + "'."),
	          std::string::npos);
	EXPECT_FALSE(fs::exists(root / "out" / "scene_tvs_temp.tvs"));

	const auto entries = zipEntries(archive);
	// Resources and included files are numbered separately, so part.tvs gets 0 although three
	// resources come before it. An include's own resources are packed before the include itself,
	// hence tetra.obj (2) stands ahead of part.tvs and lamp.ies (3) after it. The top scene comes
	// last, once all its references are rewritten.
	EXPECT_EQ(names(entries), (std::vector<std::string>{"PACKED_0_wood.png", "PACKED_1_wood.png", "PACKED_2_tetra.obj",
	                                                    "PACKED_0_part.tvs", "PACKED_3_lamp.ies", "scene.tvs"}));

	const std::string target = (root / "unpacked").string();
	ASSERT_EQ(run([&]() { TavrinScenePacker::unpack(archive, target); }), "<no error>");
	EXPECT_NE(printed.find("Written '" + target + "/PACKED_2_tetra.obj'. (" + std::to_string(obj.size()) + " B)"),
	          std::string::npos)
	    << printed;
	EXPECT_EQ(readFile(target + "/PACKED_0_wood.png"), png);
	EXPECT_EQ(readFile(target + "/PACKED_1_wood.png"), png);
	EXPECT_EQ(readFile(target + "/PACKED_2_tetra.obj"), obj);
	EXPECT_EQ(readFile(target + "/PACKED_3_lamp.ies"), iesProfile());

	const std::vector<std::string> top_paths = pathsIn(readFile(target + "/scene.tvs"));
	// Five references for four entries: both materials were rewritten to the one packed copy of
	// their shared texture.
	EXPECT_EQ(top_paths, (std::vector<std::string>{"PACKED_0_wood.png", "PACKED_0_wood.png", "PACKED_1_wood.png",
	                                               "PACKED_0_part.tvs", "PACKED_3_lamp.ies"}));
	EXPECT_EQ(pathsIn(readFile(target + "/PACKED_0_part.tvs")), std::vector<std::string>{"PACKED_2_tetra.obj"});

	// The source folder may go: the unpacked scene needs nothing from it.
	fs::remove_all(root / "src");
	const std::pair<std::string, size_t> unpacked = loadScene(target + "/scene.tvs");
	EXPECT_EQ(unpacked.first, "<no error>");
	EXPECT_EQ(unpacked.second, original.second);

	// A second unpack over the same files keeps them; it writes the missing ones.
	fs::remove(target + "/PACKED_0_wood.png");
	ASSERT_EQ(run([&]() { TavrinScenePacker::unpack(archive, target); }), "<no error>");
	EXPECT_NE(printed.find("Skipping writing file '" + target + "/PACKED_3_lamp.ies', file already exists."),
	          std::string::npos);
	EXPECT_EQ(readFile(target + "/PACKED_0_wood.png"), png);
}

// Unpacking into a folder that holds a file of an entry's name with other bytes (another scene's material, a
// profile edited since) would leave a scene reading the wrong file: it is refused, naming the file, before
// anything is written. A file with the entry's bytes stays.
TEST_F(ScenePackerTest, UnpackOverOtherFilesOfTheSameNamesIsRefusedBeforeWriting)
{
	const std::string first = (root / "first.ptvs").string(), second = (root / "second.ptvs").string();
	writeZip(first, {Entry{"PACKED_0_t.png", "texture"}, Entry{"mat.tvsi", "first material"},
	                 Entry{"scene.tvs", "first scene"}});
	// extra.bin stands before the conflicting entries, so an unpacker that compared and wrote
	// entry by entry would already have created it when it met the conflict. Its absence after a
	// refusal shows that all comparisons come first.
	writeZip(second, {Entry{"PACKED_0_t.png", "texture"}, Entry{"extra.bin", "extra"},
	                  Entry{"mat.tvsi", "second material"}, Entry{"scene.tvs", "second scene"}});
	const std::string target = (root / "t").string();
	ASSERT_EQ(run([&]() { TavrinScenePacker::unpack(first, target); }), "<no error>");
	// What the folder holds before the second unpacking, and the file that stops it.
	const struct
	{
		const char* material;
		const char* scene;
		const char* refused;
	} cases[] = {
	    {"first material", "first scene", "mat.tvsi"},
	    {"second material", "first scene", "scene.tvs"},
	    {"second material", "second scenf", "scene.tvs"}, // the same length, one byte other
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.scene);
		// Both files are set again for each case, while PACKED_0_t.png keeps the matching bytes
		// from the first unpacking.
		write("t/mat.tvsi", c.material);
		write("t/scene.tvs", c.scene);
		// If several files differ, the first in archive order is named: in the first case both the
		// material and the scene differ, and mat.tvsi is reported.
		EXPECT_EQ(run([&]() { TavrinScenePacker::unpack(second, target); }),
		          "Refusing to unpack '" + second + "': '" + target + "/" + c.refused +
		              "' exists and holds other data than the entry '" + c.refused + "'.");
		EXPECT_EQ(readFile(target + "/mat.tvsi"), c.material);
		EXPECT_EQ(readFile(target + "/scene.tvs"), c.scene);
		EXPECT_FALSE(fs::exists(target + "/extra.bin"));
	}
	// Now every existing file matches its entry, so the same archive is accepted and only the
	// missing extra.bin is written.
	write("t/scene.tvs", "second scene");
	ASSERT_EQ(run([&]() { TavrinScenePacker::unpack(second, target); }), "<no error>");
	EXPECT_EQ(readFile(target + "/extra.bin"), "extra");
	EXPECT_NE(printed.find("Skipping writing file '" + target + "/PACKED_0_t.png', file already exists."),
	          std::string::npos);
}

TEST_F(ScenePackerTest, PackingRulesForReferences)
{
	write("s/brdf.bin", "brdf");
	write("s/tex/a.png", "a");
	write("s/other.txt", "other");
	// Seen from s/sub this reaches s/tex/a.png, the file the scene also names in two other
	// spellings.
	write("s/sub/part.tvs", "<scenedata><image><path>../tex/a.png</path></image></scenedata>");
	// This content is not XML. It is referenced as a resource, so it is copied byte for byte and
	// never parsed, unlike the include of the same name.
	write("s/x/part.tvs", "clash");
	// The path below the unknown element is neither packed nor rewritten: other.txt keeps its name
	// in the result and has no entry.
	const std::string scene =
	    write("s/scene.tvs", "<scene><blend_map><path>x/part.tvs</path></blend_map>"
	                         "<measured><path>brdf.bin</path></measured><unknown><path>other.txt</path></unknown>"
	                         "<texture><path>tex/a.png</path></texture><bump_map><path>./tex/a.png</path></bump_map>"
	                         "<include><pathname>sub/part.tvs</pathname></include>"
	                         "<include><pathname>sub/part.tvs</pathname></include></scene>");
	const std::string archive = (root / "pack.zip").string();
	ASSERT_EQ(run([&]() { TavrinScenePacker::packScene(scene, archive, true); }), "<no error>");
	const auto entries = zipEntries(archive);
	// ./tex/a.png is another file; the included file is packed twice; the resource x/part.tvs holds
	// PACKED_0_part.tvs, so the first include moves past the clash.
	EXPECT_EQ(names(entries),
	          (std::vector<std::string>{"PACKED_0_part.tvs", "PACKED_1_brdf.bin", "PACKED_2_a.png", "PACKED_3_a.png",
	                                    "PACKED_4_a.png", "PACKED_1_part.tvs", "PACKED_2_part.tvs", "pack.tvs"}));
	// Resource numbers run 0 for x/part.tvs, 1 for brdf.bin, 2 and 3 for the two spellings of
	// a.png, and 4 for the spelling inside the include. The first include finds PACKED_0_part.tvs
	// taken and becomes 1, the second becomes 2.
	EXPECT_EQ(pathsIn(entries.back().second),
	          (std::vector<std::string>{"PACKED_0_part.tvs", "PACKED_1_brdf.bin", "other.txt", "PACKED_2_a.png",
	                                    "PACKED_3_a.png", "PACKED_1_part.tvs", "PACKED_2_part.tvs"}));
	EXPECT_EQ(entries[0].second, "clash");
	// Index 6 is the second copy of the include. It points to PACKED_4_a.png like the first copy,
	// because its texture path has the same joined spelling and is found as already processed.
	EXPECT_EQ(pathsIn(entries[6].second), std::vector<std::string>{"PACKED_4_a.png"});
	EXPECT_NE(printed.find("'" + root.string() + "/s/sub/../tex/a.png' already processed."), std::string::npos);
}

TEST_F(ScenePackerTest, TopEntryNames)
{
	EXPECT_EQ(TavrinScenePacker::topEntryName("a/scene.tvs", "out/scene.ptvs"), "scene.tvs");
	EXPECT_EQ(TavrinScenePacker::topEntryName("scene.tvs", "pack.zip"), "pack.tvs");
	// Only a dot in the file name itself counts, not the one in dir.d. With no extension to
	// replace, "tvs" is appended without a dot.
	EXPECT_EQ(TavrinScenePacker::topEntryName("scene.tvs", "dir.d/noext"), "noexttvs");
	// The extension comes from the source file and is put in lower case, while the base name comes
	// from the archive.
	EXPECT_EQ(TavrinScenePacker::topEntryName("lamp.TVM", "lamp.ptvm"), "lamp.tvm");

	// A material file has scenedata as its root, so it is packed with false as the last argument.
	// With true the root must be a scene element, which the badroot case of the next test relies
	// on.
	const std::string material = write("lamp.TVM", "<scenedata><texture><path>t.png</path></texture></scenedata>");
	write("t.png", "t");
	const std::string archive = (root / "lamp.ptvm").string();
	ASSERT_EQ(run([&]() { TavrinScenePacker::packScene(material, archive, false); }), "<no error>");
	EXPECT_EQ(names(zipEntries(archive)), (std::vector<std::string>{"PACKED_0_t.png", "lamp.tvm"}));
}

TEST_F(ScenePackerTest, FailedPackingLeavesNoArchive)
{
	write("cycle/a.tvs", "<scene><include><pathname>b.tvs</pathname></include></scene>");
	// The "./" makes this spelling differ from the path packing started with, so comparing plain
	// text would miss that a.tvs is being entered again. The cycle must be found on this first
	// return.
	write("cycle/b.tvs", "<scenedata><include><pathname>./a.tvs</pathname></include></scenedata>");
	write("missing/scene.tvs", "<scene><texture><path>gone.png</path></texture></scene>");
	write("badroot/scene.tvs", "<scenedata/>");
	struct Case
	{
		std::string scene;
		std::string message;
	};
	const std::string r = root.string();
	const std::vector<Case> cases = {
	    {"cycle/a.tvs", "Include cycle detected at '" + r + "/cycle/./a.tvs'."},
	    {"missing/scene.tvs", "FileUtilsExcep: could not open '" + r + "/missing/gone.png' for reading."},
	    {"badroot/scene.tvs", "Could not find root 'scene' element in file '" + r + "/badroot/scene.tvs'."},
	};
	fs::create_directories(root / "out");
	for(const Case& c : cases)
	{
		const std::string archive = (root / "out" / "x.ptvs").string();
		EXPECT_EQ(run([&]() { TavrinScenePacker::packScene((root / c.scene).string(), archive, true); }), c.message)
		    << c.scene;
		// An empty folder excludes both a partial archive and a leftover temporary scene file.
		EXPECT_TRUE(fs::is_empty(root / "out")) << c.scene;
	}
	const std::string fine = write("fine/scene.tvs", "<scene/>");
	EXPECT_EQ(run([&]() { TavrinScenePacker::packScene(fine, r + "/no/dir/x.ptvs", true); }),
	          "Cannot write the archive to '" + r + "/no/dir/x.ptvs': the folder '" + r + "/no/dir' does not exist.");
}

TEST_F(ScenePackerTest, HostileArchivesAreRefusedWithoutWritingOutside)
{
	struct Case
	{
		const char* what;
		Entry entry;
		std::string message; // the name in "Invalid path" messages, or the whole message
	};
	// Long enough to be shortened in the message, which shows the first 2047 characters followed
	// by "...".
	const std::string long_name(2100, 'n');
	const std::string bytes = "payload";
	const unsigned long crc = crc32(0, (const Bytef*)bytes.data(), (uInt)bytes.size());
	// crc ^ 1 flips one bit and so never equals the true CRC. The short entry declares 17 bytes
	// while "payload" has 7. The entry called too large declares more than 1e9 bytes, and its size
	// alone causes the refusal.
	const std::vector<Case> cases = {
	    {"parent", {"../evil.txt", bytes}, "../evil.txt"},
	    {"absolute", {"/abs", bytes}, "/abs"},
	    {"empty part", {"a//tmp/x/f", bytes}, "a//tmp/x/f"},
	    {"backslash parent", {"..\\x", bytes}, "..\\x"},
	    {"dot part", {"a/./b", bytes}, "a/./b"},
	    {"inner parent", {"a/../../b", bytes}, "a/../../b"},
	    {"drive", {"C:x", bytes}, "C:x"},
	    {"long name", {long_name, bytes}, long_name.substr(0, 2047) + "..."},
	    {"crc mismatch", {"bad.txt", bytes, true, bytes.size(), crc ^ 1}, "CRC mismatch for 'bad.txt' in '"},
	    {"too large", {"big.txt", bytes, true, 1000000001ul, crc}, "File too large in '"},
	    {"short data", {"short.txt", bytes, true, bytes.size() + 10, crc}, "Failed to go read file data in '"},
	};
	for(const Case& c : cases)
	{
		fs::remove_all(root);
		fs::create_directories(root / "t");
		const std::string archive = (root / "a.ptvs").string();
		// The bad entry is third of four: the ones before it include a file in new nested folders,
		// so the check afterwards covers removal of folders as well as files.
		writeZip(archive, {Entry{"first.txt", "first"}, Entry{"sub/deeper/second.txt", "second"}, c.entry,
		                   Entry{"after.txt", "after"}});
		const std::string message = run([&]() { TavrinScenePacker::unpack(archive, (root / "t").string()); });
		// Messages given in full contain " in '" and lack only the archive path. The other cases
		// hold just the entry name as it is to be shown, and none of those contains that text.
		const bool invalid_path = c.message.find(" in '") == std::string::npos;
		if(invalid_path)
		{
			EXPECT_EQ(message, "Invalid path '" + c.message + "' in '" + archive + "'.") << c.what;
		}
		else
		{
			EXPECT_EQ(message, c.message + archive + "'.") << c.what;
		}
		// Nothing stays: the entries written before the bad one and the folders made for them are removed again.
		EXPECT_EQ(tree(), (std::set<std::string>{"a.ptvs", "t"})) << c.what;
	}
}

// Entries compressed by a method the unpacker does not read are refused by name before anything is written.
TEST_F(ScenePackerTest, EntriesOfOtherCompressionMethodsAreRefusedByName)
{
	const std::string bytes = "payload";
	const unsigned long crc = crc32(0, (const Bytef*)bytes.data(), (uInt)bytes.size());
	// 97 stands for methods without a name of their own in the message; the number is still
	// reported.
	const std::pair<int, std::string> methods[] = {{12, "bzip2"}, {14, "LZMA"}, {97, "an unknown method"}};
	for(const auto& [method, method_name] : methods)
	{
		SCOPED_TRACE(method_name);
		fs::remove_all(root);
		fs::create_directories(root / "t");
		const std::string archive = (root / "a.ptvs").string();
		writeZip(archive, {Entry{"first.txt", "first"}, Entry{"tex.png", bytes, true, bytes.size(), crc},
		                   Entry{"after.txt", "after"}});
		// Must follow writeZip, since it patches the finished file. The entry was stored raw, so
		// only its headers claim the other method.
		setCompressionMethod(archive, "tex.png", method);
		EXPECT_EQ(run([&]() { TavrinScenePacker::unpack(archive, (root / "t").string()); }),
		          "The entry 'tex.png' of '" + archive + "' is compressed with " + method_name +
		              " (compression method " + std::to_string(method) +
		              "), which is not supported: only stored and deflated entries are.");
		EXPECT_EQ(tree(), (std::set<std::string>{"a.ptvs", "t"}));
	}
}

// A file is streamed into the archive in pieces: a texture far larger than the memory the packing may take
// (a sparse file, cheap to make and to read) still packs, whole.
TEST_F(ScenePackerTest, PackingStreamsEachFileInPieces)
{
	// 192 MiB against an allowed growth of 64 MiB: holding the whole file in memory, even once,
	// would exceed the limit.
	const uint64_t size = 192ull << 20;
	const std::string big = (root / "big.png").string();
	{
		// Creating an empty file and then extending it writes no data; the added range reads as
		// zeros.
		std::ofstream(big, std::ios::binary).close();
		fs::resize_file(big, size);
	}
	const std::string scene = write("scene.tvs", "<scene><texture><path>big.png</path></texture></scene>");
	const std::string archive = (root / "scene.ptvs").string();
	const std::string result = runInBoundedChild(
	    [&]
	    {
		    // The limit is set inside the child, so the checks that follow in the test process are
		    // not bound by it.
		    limitAddressSpaceGrowth((rlim_t)64 << 20);
		    return run([&]() { TavrinScenePacker::packScene(scene, archive, true); });
	    },
	    600);
	ASSERT_EQ(result, "<no error>");
	// Only the header of the first entry is needed. Size and CRC together show that the whole file
	// went in, without decompressing 192 MiB here.
	unzFile z = unzOpen(archive.c_str());
	ASSERT_NE(z, nullptr);
	ASSERT_EQ(unzGoToFirstFile(z), UNZ_OK);
	unz_file_info info;
	char name[64];
	ASSERT_EQ(unzGetCurrentFileInfo(z, &info, name, sizeof(name), nullptr, 0, nullptr, 0), UNZ_OK);
	EXPECT_EQ(std::string(name), "PACKED_0_big.png");
	EXPECT_EQ((uint64_t)info.uncompressed_size, size);
	// The CRC of the zeros, computed in pieces here too.
	const std::vector<unsigned char> zeros(1 << 20, 0);
	uLong crc = crc32(0L, Z_NULL, 0);
	// The size is an exact multiple of the 1 MiB buffer, so 192 rounds cover it with no remainder.
	for(uint64_t done = 0; done < size; done += zeros.size())
		crc = crc32(crc, zeros.data(), (uInt)zeros.size());
	EXPECT_EQ(info.crc, crc);
	unzClose(z);
}

// The declared size bounds an entry but is not allocated up front: a few bytes that claim almost 1e9 cost no
// memory beyond what they hold.
TEST_F(ScenePackerTest, DeclaredSizeIsNotAllocatedBeforeTheData)
{
	// ru_maxrss is in KiB on Linux, so the result is in MiB. It is a peak that never falls, and
	// the difference of two readings counts only growth beyond the earlier peak.
	const auto peakRssMb = []()
	{
		rusage usage{};
		getrusage(RUSAGE_SELF, &usage);
		return usage.ru_maxrss / 1024;
	};
	const std::string bytes = "payload";
	const unsigned long crc = crc32(0, (const Bytef*)bytes.data(), (uInt)bytes.size());
	const std::string archive = (root / "a.ptvs").string();
	// Just below the size that the "too large" case has refused, so the entry passes the size
	// check and fails only when its data ends after 7 bytes.
	writeZip(archive, {Entry{"claims.txt", bytes, true, 999999999ul, crc}});
	const long before = peakRssMb();
	EXPECT_EQ(run([&]() { TavrinScenePacker::unpack(archive, (root / "t").string()); }),
	          "Failed to go read file data in '" + archive + "'.");
	// Allocating the declared size and filling it would add about 950 MiB, well above this bound,
	// which leaves room for ordinary buffers.
	EXPECT_LT(peakRssMb() - before, 256);
	// Unlike in the tests that create t beforehand, the target did not exist here, so it must not
	// be there after the failure either.
	EXPECT_EQ(tree(), std::set<std::string>{"a.ptvs"});
}

// The entries' declared sizes, summed, are held against the limit before anything is written; an entry
// that declares less than it holds yields only what it declares.
TEST_F(ScenePackerTest, UnpackedTotalIsBounded)
{
	const std::string archive = (root / "a.ptvs").string();
	const std::string target = (root / "t").string();
	writeZip(archive, {Entry{"one.txt", std::string(1000, 'x')}, Entry{"two.txt", std::string(1000, 'y')}});
	struct Case
	{
		uint64_t limit;
		std::string error;
	};
	// The entries total 2000 B, so 1999 is one byte short. A limit of 0 is taken literally and
	// does not mean unlimited.
	for(const Case& c : {Case{1999, "The files in '" + archive + "' exceed the limit of 1999 B unpacked."},
	                     Case{0, "The files in '" + archive + "' exceed the limit of 0 B unpacked."}})
	{
		EXPECT_EQ(run([&]() { TavrinScenePacker::unpack(archive, target, c.limit); }), c.error);
		EXPECT_EQ(tree(), std::set<std::string>{"a.ptvs"}) << c.limit; // nothing written
	}
	// The limit is inclusive: a total of exactly 2000 B passes.
	EXPECT_EQ(run([&]() { TavrinScenePacker::unpack(archive, target, 2000); }), "<no error>");
	EXPECT_EQ(readFile(target + "/two.txt"), std::string(1000, 'y'));

	const std::string liar = (root / "liar.ptvs").string();
	const std::string bytes = "ten bytes!";
	// Ten bytes are stored but four are declared, with the CRC of those four. Unpacking therefore
	// yields "ten " and fits a limit of 4.
	writeZip(liar, {Entry{"short.txt", bytes, true, 4, crc32(0, (const Bytef*)bytes.data(), 4)}});
	EXPECT_EQ(run([&]() { TavrinScenePacker::unpack(liar, (root / "l").string(), 4); }), "<no error>");
	EXPECT_EQ(readFile(root / "l" / "short.txt"), "ten ");
}

TEST_F(ScenePackerTest, UnpackEdgeCases)
{
	const std::string archive = (root / "a.ptvs").string();
	const std::string target = (root / "t").string();
	// A file name as long as a folder entry may be (255 bytes) is written too.
	const std::string long_name = "PACKED_0_" + std::string(246, 'x');
	// The folder entry "d/" creates nothing, the empty file is still written, and backslashes
	// separate folders just as slashes do. The long name is 9 + 246 = 255 characters.
	writeZip(archive, {Entry{"d/", ""}, Entry{"empty.txt", ""}, Entry{"sub\\deep\\f.txt", "f"}, Entry{long_name, "l"}});
	ASSERT_EQ(run([&]() { TavrinScenePacker::unpack(archive, target); }), "<no error>");
	EXPECT_EQ(tree(), (std::set<std::string>{"a.ptvs", "t", "t/empty.txt", "t/sub", "t/sub/deep", "t/sub/deep/f.txt",
	                                         "t/" + long_name}));
	EXPECT_EQ(readFile(target + "/sub/deep/f.txt"), "f");
	EXPECT_EQ(readFile(target + "/" + long_name), "l");
	EXPECT_NE(printed.find("Done."), std::string::npos);

	// A truncated archive, and no archive at all.
	const std::string whole = readFile(archive);
	// A zip file ends with a directory record of at least 22 bytes, so cutting 30 removes it and
	// the archive can no longer be opened.
	write("cut.ptvs", whole.substr(0, whole.size() - 30));
	EXPECT_EQ(run([&]() { TavrinScenePacker::unpack((root / "cut.ptvs").string(), (root / "c").string()); }),
	          "Failed to open zip file at '" + (root / "cut.ptvs").string() + "'.");
	EXPECT_EQ(run([&]() { TavrinScenePacker::unpack((root / "none.ptvs").string(), (root / "c").string()); }),
	          "Failed to open zip file at '" + (root / "none.ptvs").string() + "'.");
	// The archive is opened before the target folder is made, so neither failed attempt creates
	// it.
	EXPECT_FALSE(fs::exists(root / "c"));
}

} // namespace
