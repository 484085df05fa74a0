// Writing outputs without losing inputs: the temporary-file write and its rename, and the output check.
#include "BoundedChild.h"
#include "ScratchFolder.h"

#include "utils/FileUtils.h"
#include "utils/OutputCheck.h"
#include "utils/TempFileWrite.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

std::string writeThrough(const std::string& path, const std::string& text)
{
	try
	{
		TempFileWrite w(path);
		w.write(text.data(), text.size());
		w.commit();
		return "";
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		return e.what();
	}
}

std::string checkOutput(OutputCheck& check, const std::string& kind, const std::string& path,
                        const std::string& may_replace = "")
{
	try
	{
		check.check(kind, path, may_replace);
		return "";
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		return e.what();
	}
}

} // namespace

// Whatever stands under the temporary name before a write, the write neither follows it nor shares its data:
// the file it leads to keeps its bytes, and the output gets the new ones.
TEST(TempFileWrite, AStaleTemporaryNameNeverRedirectsTheWrite)
{
	ScratchFolder dir;
	const std::string victim = dir.file("scene.tvs"), out = dir.file("a.png"), temp = out + "_temp";
	const struct
	{
		const char* kind;
		std::function<void()> plant;
	} cases[] = {
	    {"symbolic link", [&] { fs::create_symlink(victim, temp); }},
	    {"hard link", [&] { fs::create_hard_link(victim, temp); }},
	    {"FIFO", [&] { ASSERT_EQ(mkfifo(temp.c_str(), 0600), 0); }},
	    {"dangling link", [&] { fs::create_symlink(dir.file("nowhere"), temp); }},
	    {"regular file", [&] { ScratchFolder::write(temp, "half a picture"); }},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.kind);
		ScratchFolder::write(victim, "<scene/>");
		fs::remove(out);
		c.plant();
		// A FIFO would block an open that follows it: a hang is a failure too.
		EXPECT_EQ(runInBoundedChild([&] { return writeThrough(out, "new picture"); }, 120), "");
		EXPECT_EQ(ScratchFolder::read(victim), "<scene/>");
		EXPECT_EQ(ScratchFolder::read(out), "new picture");
		EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
		EXPECT_FALSE(fs::exists(dir.file("nowhere")));
	}
}

// A write that fails, by the system or by the writer, leaves the previous file and no temporary file, and
// says why.
TEST(TempFileWrite, AFailedWriteKeepsThePreviousFileAndRemovesOnlyItsTemporary)
{
	ScratchFolder dir;
	const std::string out = dir.file("a.tvi"), temp = out + "_temp";
	ScratchFolder::write(out, "previous");

	// The writer gives up (an exception of its own): nothing committed.
	{
		TempFileWrite w(out);
		w.write("partial", 7);
		EXPECT_TRUE(fs::exists(temp));
	}
	EXPECT_EQ(ScratchFolder::read(out), "previous");
	EXPECT_FALSE(fs::exists(temp));

	// The system refuses the bytes: a file-size limit of 4 kB in a child.
	const std::string failure = runInBoundedChild(
	    [&]
	    {
		    signal(SIGXFSZ, SIG_IGN);
		    rlimit lim{4096, 4096};
		    setrlimit(RLIMIT_FSIZE, &lim);
		    return writeThrough(out, std::string(1 << 20, 'x'));
	    },
	    120);
	EXPECT_EQ(failure, "Write to '" + temp + "' failed: File too large.");
	EXPECT_EQ(ScratchFolder::read(out), "previous");
	EXPECT_FALSE(fs::exists(temp));

	// The rename fails (a folder with a file in it holds the name): the temporary file goes.
	const std::string folder = dir.file("taken");
	fs::create_directories(folder + "/inside");
	EXPECT_EQ(writeThrough(folder, "x"),
	          "Failed to move file '" + folder + "_temp' to '" + folder + "': Is a directory.");
	EXPECT_FALSE(fs::exists(folder + "_temp"));
	EXPECT_TRUE(fs::is_directory(folder + "/inside"));

	// A folder in the temporary name's place is in the way, and stays.
	fs::create_directory(temp);
	EXPECT_EQ(writeThrough(out, "x"), "'" + temp + "' is in the way: Is a directory.");
	EXPECT_TRUE(fs::is_directory(temp));
	EXPECT_EQ(ScratchFolder::read(out), "previous");
}

// Outputs onto the inputs, by any name, and onto things that are not regular files are refused; nothing that
// is refused is touched.
TEST(OutputCheck, RefusesOutputsOntoInputsAndNonRegularFiles)
{
	ScratchFolder dir;
	const std::string scene = dir.file("s.tvs"), texture = dir.file("t.png"), tvi = dir.file("r.tvi");
	ScratchFolder::write(scene, "scene");
	ScratchFolder::write(texture, "texture");
	ScratchFolder::write(tvi, "tvi");
	fs::create_symlink(scene, dir.file("link.png"));
	fs::create_hard_link(texture, dir.file("hard.png"));
	fs::create_directory(dir.file("folder"));
	ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
	// A device node of our own (the null device's numbers), where the system lets us make one.
	const bool have_device = mknod(dir.file("dev").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

	const std::string refusing = "Refusing to write the PNG to '";
	struct Case
	{
		std::string path, may_replace, error;
	};
	std::vector<Case> cases = {
	    {scene, "", refusing + scene + "': it is the scene file."},
	    {dir.path + "/./s.tvs", "", refusing + dir.path + "/./s.tvs': it is the scene file."},
	    {dir.file("link.png"), "", refusing + dir.file("link.png") + "': it is the scene file."},
	    {dir.file("hard.png"), "", refusing + dir.file("hard.png") + "': the scene reads it."},
	    {tvi, "", refusing + tvi + "': it is the render image being resumed."},
	    {tvi, tvi, ""},
	    {tvi, scene, refusing + tvi + "': it is the render image being resumed."},
	    {dir.file("folder"), "", refusing + dir.file("folder") + "': it is a folder."},
	    {dir.file("fifo"), "", refusing + dir.file("fifo") + "': it is not a regular file."},
	    {dir.file("missing/a.png"), "",
	     "Cannot write the PNG to '" + dir.file("missing/a.png") + "': the folder '" + dir.file("missing") +
	         "' does not exist."},
	    {dir.file("s.tvs/a.png"), "",
	     "Cannot write the PNG to '" + dir.file("s.tvs/a.png") + "': '" + scene + "' is not a folder."},
	    {dir.file("new.png"), "", ""},
	};
	if(have_device)
		cases.push_back({dir.file("dev"), "", refusing + dir.file("dev") + "': it is not a regular file."});
	for(const Case& c : cases)
	{
		SCOPED_TRACE(c.path);
		OutputCheck check;
		check.protect(scene, "it is the scene file.");
		check.protect(texture, "the scene reads it.");
		check.protect(tvi, "it is the render image being resumed.");
		check.protect(dir.file("not there"), "it is missing.");
		EXPECT_EQ(checkOutput(check, "PNG", c.path, c.may_replace), c.error);
	}
	EXPECT_EQ(ScratchFolder::read(scene), "scene");
	EXPECT_EQ(ScratchFolder::read(texture), "texture");
	EXPECT_EQ(ScratchFolder::read(tvi), "tvi");
	EXPECT_TRUE(fs::is_fifo(dir.file("fifo")));
	if(have_device)
	{
		EXPECT_TRUE(fs::is_character_file(dir.file("dev")));
	}
	// The checks leave no temporary file and create no output.
	for(const auto& e : fs::directory_iterator(dir.path))
		EXPECT_EQ(e.path().string().find("_temp"), std::string::npos) << e.path();
	EXPECT_FALSE(fs::exists(dir.file("new.png")));
}

TEST(OutputCheck, TwoOutputsOnOneFileAreRefused)
{
	ScratchFolder dir;
	OutputCheck check;
	EXPECT_EQ(checkOutput(check, "PNG", dir.file("a.png")), "");
	EXPECT_EQ(checkOutput(check, "TVI", dir.path + "/./a.png"),
	          "Refusing to write the TVI to '" + dir.path + "/./a.png': the PNG is written there too.");
	ScratchFolder::write(dir.file("b.exr"), "");
	fs::create_symlink(dir.file("b.exr"), dir.file("c.exr"));
	EXPECT_EQ(checkOutput(check, "un-tone-mapped EXR", dir.file("b.exr")), "");
	EXPECT_EQ(checkOutput(check, "tone-mapped EXR", dir.file("c.exr")),
	          "Refusing to write the tone-mapped EXR to '" + dir.file("c.exr") +
	              "': the un-tone-mapped EXR is written there too.");
}
