// Packed scenes in the main window: opening one unpacks it into a fresh private folder, saving as a
// packed scene and the pack/unpack actions go through the scene packer, and every failure is one box.
#include "MainWindowTestFixture.h"
#include "scene/TavrinScenePacker.h"
#include "utils/Clock.h"
#include "utils/FileUtils.h"
#include "utils/StringUtils.h"

#include <QFile>
#include <QFileInfo>
#include <minizip/zip.h>

namespace
{

// Returns the file's bytes, or an empty string when the file cannot be opened, so a missing
// texture shows up as a failed comparison with non-empty text.
std::string readFile(const std::string& path)
{
	std::ifstream f(path, std::ios::binary);
	return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// std::ofstream creates the file but not its folders, so the parent folder is made first. The
// unnamed stream is closed at the end of its statement, so the data is written out before the
// packer reads it.
void writeFile(const std::string& path, const std::string& data)
{
	QDir().mkpath(QString::fromStdString(FileUtils::getDirectory(path)));
	std::ofstream(path, std::ios::binary) << data;
}

// A hand-made archive with the given entries (name, data), stored as written.
void writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
	zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
	// The ASSERT macros return from the enclosing function on failure, which is why this helper
	// returns void.
	ASSERT_NE(nullptr, z);
	for(const auto& [name, data] : entries)
	{
		// The name goes in unchanged, even with ".." in it. The last two zeros are method and
		// level: method 0 stores the data without compression.
		ASSERT_EQ(ZIP_OK, zipOpenNewFileInZip(z, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0));
		ASSERT_EQ(ZIP_OK, zipWriteInFileInZip(z, data.data(), (unsigned int)data.size()));
		ASSERT_EQ(ZIP_OK, zipCloseFileInZip(z));
	}
	// zipClose writes the central directory, without which a reader finds no entries.
	ASSERT_EQ(ZIP_OK, zipClose(z, nullptr));
}

// Adds a scene whose texture is a separate file, so packing has to carry two files. The texture's
// text doubles as a marker that tells which archive an unpacked folder came from.
class MainWindowPackingTest : public MainWindowTest
{
protected:
	// <tmp>/<folder>/room.tvs referring to <tmp>/<folder>/tex/wood.png holding texture.
	std::string writeTexturedScene(const std::string& folder, const std::string& texture)
	{
		const std::string dir = tmp.path().toStdString() + "/" + folder;
		writeFile(dir + "/tex/wood.png", texture);
		// The texture path is relative to the scene's folder. The width of 320 is what the tests
		// look for in the window to see that this scene was read.
		writeFile(dir + "/room.tvs",
		          "<scene><renderer_settings><width>320</width><height>240</height></renderer_settings>"
		          "<camera><white_balance>D65</white_balance></camera>"
		          "<material><name>m</name><diffuse><albedo_texture><path>tex/wood.png</path>"
		          "</albedo_texture></diffuse></material></scene>");
		return dir + "/room.tvs";
	}

	// Packs through the packer itself and not through the window, so the opening tests do not
	// depend on the window's save action. The name is used as given, extension included.
	std::string pack(const std::string& scene, const std::string& name)
	{
		const std::string out = tmp.path().toStdString() + "/" + name;
		TavrinScenePacker::packScene(scene, out, true);
		return out;
	}

	// The bytes of the one packed texture of an unpacked scene folder.
	static std::string packedTexture(const std::string& folder) { return readFile(folder + "/PACKED_0_wood.png"); }
};

// The window shows the archive to the user, in the title and the recent list, while getScenePath()
// names the scene file unpacked from it.
TEST_F(MainWindowPackingTest, PackedSceneOpensItsTopSceneInAFreshPrivateFolder)
{
	MainWindow& w = make();
	// The upper-case extension checks that an archive is recognised whatever the case of its
	// extension.
	const std::string archive = pack(writeTexturedScene("src", "texture A"), "room.PTVS");
	w.openScene(archive);
	EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(",").toStdString();
	EXPECT_EQ("room.PTVS - Tavrin Renderer", w.windowTitle());
	EXPECT_EQ(QString::fromStdString(archive),
	          w.getSettings()->value("mainwindow/recentFiles").toStringList().value(0));
	EXPECT_TRUE(w.actionRender->isEnabled());
	EXPECT_EQ(320, w.rendererSettingsWidth->value());

	// The scene path has the form tempdir/tavrin_temp_dir_.../room.tvs: first is the middle
	// folder, and its parent must be the window's temp dir.
	const std::string first = FileUtils::getDirectory(w.getScenePath());
	EXPECT_EQ("room.tvs", FileUtils::getFilename(w.getScenePath()));
	EXPECT_EQ(w.getTempDir(), FileUtils::getDirectory(first));
	EXPECT_EQ(0u, FileUtils::getFilename(first).find("tavrin_temp_dir_"));
	// The comparison is exact, so a permission bit for the group or for others fails it. The Owner
	// and User bits both appear because the test runs as the folder's owner.
	EXPECT_EQ(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser |
	              QFileDevice::WriteUser | QFileDevice::ExeUser,
	          QFileInfo(QString::fromStdString(first)).permissions());
	EXPECT_EQ("texture A", packedTexture(first));

	// Opening it again never reuses the folder.
	w.openScene(archive);
	const std::string second = FileUtils::getDirectory(w.getScenePath());
	EXPECT_NE(first, second);
	EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(first)));
	EXPECT_EQ("texture A", packedTexture(second));
}

// Folder names carry the current second, so two opens in a row can ask for the same name. The
// texture texts show that neither archive was unpacked over the other.
TEST_F(MainWindowPackingTest, PackedScenesOpenedInOneSecondKeepTheirOwnFiles)
{
	MainWindow& w = make();
	const std::string a = pack(writeTexturedScene("a", "texture A"), "a.ptvs");
	const std::string b = pack(writeTexturedScene("b", "texture B"), "b.ptvs");
	// The folder of this second already exists (as after an earlier open): the name takes a counter,
	// and what the folder holds stays as it was.
	const std::string taken = FileUtils::join(w.getTempDir(), "tavrin_temp_dir_" + toString(getSecsSince1970()));
	// The checks also hold if the clock reaches the next second before the open: the names then
	// differ without the counter.
	ASSERT_TRUE(QDir().mkpath(QString::fromStdString(taken)));
	// The same unfiltered listing is taken again at the end, so "." and ".." in it do not matter.
	const QStringList taken_entries = QDir(QString::fromStdString(taken)).entryList();
	w.openScene(a);
	const std::string dir_a = FileUtils::getDirectory(w.getScenePath());
	w.openScene(b);
	const std::string dir_b = FileUtils::getDirectory(w.getScenePath());
	EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(",").toStdString();
	EXPECT_NE(taken, dir_a);
	EXPECT_NE(dir_a, dir_b);
	EXPECT_EQ(taken_entries, QDir(QString::fromStdString(taken)).entryList());
	EXPECT_EQ("texture A", packedTexture(dir_a));
	EXPECT_EQ("texture B", packedTexture(dir_b));
}

TEST_F(MainWindowPackingTest, PackedSceneFailuresShowOneBoxAndOpenNothing)
{
	MainWindow& w = make();
	const std::string dir = tmp.path().toStdString();
	const std::string hostile = dir + "/hostile.ptvs";
	// The first entry points out of the unpack folder and the second is a scene, so the path alone
	// is the reason for the refusal.
	writeZip(hostile, {{"../x", "planted"}, {"s.tvs", "<scene/>"}});
	const std::string no_scene = dir + "/material.ptvs";
	// None of the three entries counts as a scene: the first has another root element, the second
	// is not well-formed, the third is no .tvs file.
	writeZip(no_scene, {{"m.tvs", "<scenedata/>"}, {"broken.tvs", "<scene>"}, {"a.txt", "a"}});
	struct Case
	{
		std::string archive;
		// The beginning of "title|text" as the fixture records it; the rest of the text is left
		// open.
		std::string expected_start;
	} cases[] = {
	    {hostile, "Error|Error: Unpack error: Invalid path '../x'"},
	    {no_scene, "Error|Error: Failed to find .tvs file with root <scene> element in packed Tavrin scene file '" +
	                   no_scene + "'."},
	    {dir + "/missing.ptvs", "Error|Error: Unpack error: Failed to open zip file at '"},
	};
	const std::string plain = writeScene("plain.tvs", minimal_scene);
	for(const Case& c : cases)
	{
		// Each round starts from a good open scene, so that a failed open has a title, a path and
		// a recent entry it could spoil.
		w.openScene(plain);
		dialogs.clear();
		w.openScene(c.archive);
		ASSERT_EQ(1, dialogs.size()) << c.archive;
		EXPECT_TRUE(dialogs[0].startsWith(QString::fromStdString(c.expected_start))) << dialogs[0].toStdString();
		EXPECT_EQ(plain, w.getScenePath()) << "the open scene is kept";
		EXPECT_EQ("plain.tvs - Tavrin Renderer", w.windowTitle());
		EXPECT_EQ(QString::fromStdString(plain),
		          w.getSettings()->value("mainwindow/recentFiles").toStringList().value(0));
	}
	// An unpack folder lies directly below the temp dir, so "../x" would have landed here.
	EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(w.getTempDir() + "/x")));
}

// Of the names in the table "s.TVS" alone gives a scene file, so case does not count. The others,
// even "s.xml" and the one without an extension, give an archive under exactly that name.
TEST_F(MainWindowPackingTest, SaveSceneChoosesPackedOrSceneFileByExtension)
{
	MainWindow& w = make();
	const std::string scene = writeTexturedScene("src", "texture A");
	const std::string out = tmp.path().toStdString() + "/out/";
	QDir().mkpath(QString::fromStdString(out));
	struct Case
	{
		std::string name;
		bool packed;
	} cases[] = {{"noext", true}, {"s.xml", true}, {"s.ptvs", true}, {"s.TVS", false}};
	for(const Case& c : cases)
	{
		// Saving as a scene file changes the current scene, so each round opens the source again
		// and does not depend on the order of the table.
		w.openScene(scene);
		file_dialogs.clear();
		file_answers = {QString::fromStdString(out + c.name)};
		w.actionSave_Scene->trigger();
		ASSERT_EQ(1u, file_dialogs.size());
		EXPECT_EQ("Save Scene", file_dialogs[0].caption);
		// The proposal is the scene's own path with ptvs as its extension, whatever an earlier
		// round saved.
		EXPECT_EQ(QString::fromStdString(eatExtension(scene) + "ptvs"), file_dialogs[0].dir);
		EXPECT_EQ("Packed Tavrin Scene (*.ptvs)", file_dialogs[0].filter);
		EXPECT_EQ("Packed Tavrin Scene (*.ptvs)", file_dialogs[0].selected_filter);
		EXPECT_TRUE(dialogs.isEmpty()) << c.name << ": " << dialogs.join(",").toStdString();
		// A packed save leaves the current scene; a scene-file save makes the saved file current.
		EXPECT_EQ(c.packed ? scene : out + c.name, w.getScenePath()) << c.name;
		if(!c.packed)
			continue;
		// A folder per case keeps the files of one archive from standing in for those of another.
		const std::string unpacked = tmp.path().toStdString() + "/unpacked_" + c.name;
		TavrinScenePacker::unpack(out + c.name, unpacked);
		EXPECT_EQ("texture A", packedTexture(unpacked)) << c.name;
		// The packer is asked for the name of the top scene, so the test does not repeat its
		// naming rule.
		EXPECT_TRUE(QFileInfo::exists(
		    QString::fromStdString(unpacked + "/" + TavrinScenePacker::topEntryName(scene, out + c.name))));
	}

	// The packed save reopens as a scene.
	w.openScene(out + "s.ptvs");
	EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(",").toStdString();
	EXPECT_EQ(320, w.rendererSettingsWidth->value());

	// A texture that went missing: the packer's error, and no archive left behind.
	w.openScene(scene);
	// Removed after the open, so the scene is loaded and the failure comes from the packing.
	QFile::remove(QString::fromStdString(FileUtils::getDirectory(scene) + "/tex/wood.png"));
	file_answers = {QString::fromStdString(out + "failed.ptvs")};
	w.actionSave_Scene->trigger();
	// The dialogs list is not cleared after the reopening above, so the count also shows that
	// reopening the scene brought no box.
	ASSERT_EQ(1, dialogs.size());
	EXPECT_TRUE(dialogs[0].startsWith("Error|Error: Error while packing scene: ")) << dialogs[0].toStdString();
	EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(out + "failed.ptvs")));
}

TEST_F(MainWindowPackingTest, PackAndUnpackActionsRoundTrip)
{
	MainWindow& w = make();
	const std::string dir = tmp.path().toStdString();
	// Bytes 1 and 2 are not printable; they check that the texture travels as binary data.
	const std::string scene = writeTexturedScene("src", "texture bytes \x01\x02");
	QDir().mkpath(QString::fromStdString(dir + "/packs"));

	// Pack: input, then output proposed as the bare name while no output folder is stored.
	file_answers = {QString::fromStdString(scene), QString::fromStdString(dir + "/packs/a.b.ptvs")};
	w.actionPack_Tavrin_Scene->trigger();
	ASSERT_EQ(2u, file_dialogs.size());
	EXPECT_EQ(GuiHooks::FileDialogKind::Open, file_dialogs[0].kind);
	EXPECT_EQ("Open scene file...", file_dialogs[0].caption);
	// SetUp cleared the settings, so no folder is remembered for the first dialog.
	EXPECT_EQ("", file_dialogs[0].dir);
	EXPECT_EQ("Tavrin scene files (*.tvs)", file_dialogs[0].filter);
	EXPECT_EQ(GuiHooks::FileDialogKind::Save, file_dialogs[1].kind);
	EXPECT_EQ("Save File", file_dialogs[1].caption);
	EXPECT_EQ("room", file_dialogs[1].dir);
	EXPECT_EQ("Packed Tavrin Scene (*.ptvs)", file_dialogs[1].filter);
	ASSERT_EQ(1, dialogs.size());
	EXPECT_TRUE(dialogs[0].endsWith("|Packed Tavrin scene successfully saved.")) << dialogs[0].toStdString();
	// Input and output folders are kept under separate keys, so a later packing can start each
	// dialog in its own place.
	EXPECT_EQ(QString::fromStdString(dir + "/src"), w.getSettings()->value("mainwindow/lastTVSOpenedDir").toString());
	EXPECT_EQ(QString::fromStdString(dir + "/packs"), w.getSettings()->value("mainwindow/lastPTVSSavedDir").toString());

	// Unpack: a.b.ptvs goes into the folder a.b below the chosen one; the bytes come back unchanged.
	file_dialogs.clear();
	dialogs.clear();
	// The first answer is the archive, the second the folder to unpack to.
	file_answers = {QString::fromStdString(dir + "/packs/a.b.ptvs"), QString::fromStdString(dir + "/unpacked")};
	w.actionUnpack_Tavrin_Scene->trigger();
	ASSERT_EQ(2u, file_dialogs.size());
	EXPECT_EQ("Open packed scene or material file...", file_dialogs[0].caption);
	EXPECT_EQ("Packed Tavrin scene files (*.ptvs);;Packed Tavrin material files (*.ptvm)", file_dialogs[0].filter);
	EXPECT_EQ(GuiHooks::FileDialogKind::Folder, file_dialogs[1].kind);
	EXPECT_EQ("Please choose a directory to unpack to.", file_dialogs[1].caption);
	EXPECT_EQ(QString::fromStdString(dir + "/packs"), file_dialogs[1].dir);
	ASSERT_EQ(1, dialogs.size());
	// Just the last extension is dropped for the folder name: a.b.ptvs gives a.b, not a.
	EXPECT_EQ(QString::fromStdString("Unpacking successful.|Packed scene or material successfully unpacked to '" + dir +
	                                 "/unpacked/a.b'."),
	          dialogs[0]);
	EXPECT_EQ("texture bytes \x01\x02", packedTexture(dir + "/unpacked/a.b"));
	EXPECT_EQ(QString::fromStdString(dir + "/packs"),
	          w.getSettings()->value("mainwindow/lastPTVSOpenedDir").toString());

	// A name without an extension gets the packed scene's, and unpacks to a scene of that name.
	file_dialogs.clear();
	dialogs.clear();
	file_answers = {QString::fromStdString(scene), QString::fromStdString(dir + "/packs/plain")};
	w.actionPack_Tavrin_Scene->trigger();
	ASSERT_EQ(1, dialogs.size());
	EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(dir + "/packs/plain.ptvs")));
	EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir + "/packs/plain")));
	file_answers = {QString::fromStdString(dir + "/packs/plain.ptvs"), QString::fromStdString(dir + "/unpacked")};
	w.actionUnpack_Tavrin_Scene->trigger();
	// The top scene takes the archive's name, so room.tvs packed as plain.ptvs comes back as
	// plain.tvs.
	EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(dir + "/unpacked/plain/plain.tvs")));

	// A second packing proposes the stored output folder; cancelling there keeps the input folder.
	file_dialogs.clear();
	// With the key removed, finding it again below proves that this run stored it.
	w.getSettings()->remove("mainwindow/lastTVSOpenedDir");
	// One answer for two dialogs: the fixture returns an empty string for the second, which means
	// cancel.
	file_answers = {QString::fromStdString(scene)};
	w.actionPack_Tavrin_Scene->trigger();
	ASSERT_EQ(2u, file_dialogs.size());
	EXPECT_EQ(QString::fromStdString(dir + "/packs/room"), file_dialogs[1].dir);
	EXPECT_EQ(QString::fromStdString(dir + "/src"), w.getSettings()->value("mainwindow/lastTVSOpenedDir").toString());
}

TEST_F(MainWindowPackingTest, PackMaterialAndTheFailureTexts)
{
	MainWindow& w = make();
	const std::string dir = tmp.path().toStdString();
	writeFile(dir + "/mat/m.tvm", "<scenedata><material><name>m</name><diffuse><albedo_texture><path>t.png</path>"
	                              "</albedo_texture></diffuse></material></scenedata>");
	writeFile(dir + "/mat/t.png", "png");
	file_answers = {QString::fromStdString(dir + "/mat/m.tvm"), QString::fromStdString(dir + "/m.ptvm")};
	w.actionPack_Tavrin_Material->trigger();
	ASSERT_EQ(2u, file_dialogs.size());
	EXPECT_EQ("Open an Tavrin Material File", file_dialogs[0].caption);
	EXPECT_EQ("Tavrin Material files (*.tvm)", file_dialogs[0].filter);
	EXPECT_EQ("Packed Tavrin Material (*.ptvm)", file_dialogs[1].filter);
	ASSERT_EQ(1, dialogs.size());
	EXPECT_TRUE(dialogs[0].endsWith("|Packed Tavrin material successfully saved.")) << dialogs[0].toStdString();
	EXPECT_EQ(QString::fromStdString(dir + "/mat"), w.getSettings()->value("mainwindow/lastTVMOpenedDir").toString());
	EXPECT_EQ(QString::fromStdString(dir), w.getSettings()->value("mainwindow/lastPTVMSavedDir").toString());
	TavrinScenePacker::unpack(dir + "/m.ptvm", dir + "/m_unpacked");
	// The packed texture keeps its file name behind the prefix PACKED_0_, as in a packed scene.
	EXPECT_EQ("png", readFile(dir + "/m_unpacked/PACKED_0_t.png"));

	const std::string hostile = dir + "/hostile.ptvs";
	writeZip(hostile, {{"../planted", "x"}});
	struct Case
	{
		QAction* action;
		// Input path first, then the output path or folder, in the order the dialogs ask for them.
		std::deque<QString> answers;
		const char* expected_start;
	} cases[] = {
	    {w.actionPack_Tavrin_Scene,
	     {QString::fromStdString(dir + "/none.tvs"), QString::fromStdString(dir + "/none.ptvs")},
	     "Error|Error: An error occurred while creating the packed Tavrin scene file: "},
	    {w.actionPack_Tavrin_Material,
	     {QString::fromStdString(dir + "/none.tvm"), QString::fromStdString(dir + "/none.ptvm")},
	     "Error|Error: An error occurred while creating the packed Tavrin material file: "},
	    {w.actionUnpack_Tavrin_Scene,
	     {QString::fromStdString(hostile), QString::fromStdString(dir + "/out")},
	     "Error|Error: An error occurred while unpacking the packed Tavrin scene or material: Invalid path"},
	};
	for(const Case& c : cases)
	{
		dialogs.clear();
		file_answers = c.answers;
		c.action->trigger();
		ASSERT_EQ(1, dialogs.size()) << c.expected_start;
		EXPECT_TRUE(dialogs[0].startsWith(c.expected_start)) << dialogs[0].toStdString();
	}
	EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir + "/planted")));
}

} // namespace
