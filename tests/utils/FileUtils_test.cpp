/*
 * Tests path handling, folder creation, whole-file reading and writing, and checksums against the
 * real file system. Each test that creates files works in its own TempDir and stops if that has no
 * path, since the names built from it would then lie elsewhere. Failures are compared by their
 * full text through thrownMessage, so changing the wording of an error in the library breaks these
 * tests. Several cases rely on POSIX features: fork, FIFOs and device files.
 */
#include "TempDir.h"
#include "ThrownMessage.h"

#include "utils/Exception.h"
#include "utils/FileChecksum.h"
#include "utils/FileUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace FileUtils;

namespace
{
bool contains(const std::vector<std::string>& v, const std::string& s)
{
	return std::find(v.begin(), v.end(), s) != v.end();
}
} // namespace

TEST(FileUtils, PathStrings)
{
	struct Case
	{
		std::string got, want;
	};
	// Both kinds of slash separate parts. join does not look for a separator already present,
	// which gives a//x, but returns an absolute second argument alone. makeOSFriendlyFilename
	// works byte by byte, so the two-byte UTF-8 letter at the end becomes two underscores. Numbers
	// out of range give an empty string.
	const Case cases[] = {
	    {join("", "x"), "x"},
	    {join("a", "/x"), "/x"},
	    {join("a/", "x"), "a//x"},
	    {join("a", "b"), "a/b"},
	    {getFilename("a/b/"), ""},
	    {getFilename("c:\\dir\\f.txt"), "f.txt"},
	    {getFilename("f.txt"), "f.txt"},
	    {getFilename("a/b\\c"), "c"},
	    {getDirectory("c:\\dir\\f.txt"), "c:/dir"},
	    {getDirectory("/name"), ""},
	    {getDirectory("name"), ""},
	    {getDirectory("a/b/c.png"), "a/b"},
	    {toPlatformSlashes("a\\b/c\\"), "a/b/c/"},
	    {makeOSFriendlyFilename("a b(1)-x.y_z/\\:*\xC3\xA9"), "a b(1)-x.y_z______"},
	    {widenToTwoChars("7"), "07"},
	    {widenToTwoChars("12"), "12"},
	    {widenToTwoChars(""), ""},
	    {dayOfWeek(0), "Sun"},
	    {dayOfWeek(6), "Sat"},
	    {dayOfWeek(7), ""},
	    {dayOfWeek(-1), ""},
	    {getMonthString(1), "Jan"},
	    {getMonthString(12), "Dec"},
	    {getMonthString(0), ""},
	    {getMonthString(13), ""},
	};
	for(const Case& c : cases)
		EXPECT_EQ(c.got, c.want);

	EXPECT_TRUE(isPathAbsolute("/a"));
	EXPECT_FALSE(isPathAbsolute("a/b"));
	EXPECT_FALSE(isPathAbsolute(""));
	// The last part counts as well, so a bare name gives 1.
	EXPECT_EQ(getNumDirs("a/b\\c"), 3);
	EXPECT_EQ(getNumDirs("a"), 1);
}

TEST(FileUtils, DirectoriesFromPath)
{
	struct Case
	{
		std::string path;
		std::vector<std::string> want;
	};
	// What follows the last separator is dropped, so /x/y/ keeps y but a/b/c.png loses the file
	// name. A leading separator yields an empty first part, which stands for the root.
	const Case cases[] = {
	    {"/a/b/c", {"", "a", "b"}},    {"a/b/c.png", {"a", "b"}}, {"a//b", {"a", ""}},
	    {"c:\\dir\\f", {"c:", "dir"}}, {"/x/y/", {"", "x", "y"}}, {"file", {}},
	};
	// The stale entry shows that the output vector is cleared first, even when the path has no
	// folders.
	std::vector<std::string> dirs{"stale"};
	for(const Case& c : cases)
	{
		getDirectoriesFromPath(c.path, dirs);
		EXPECT_EQ(dirs, c.want) << c.path;
	}
}

TEST(FileUtils, PathSafety)
{
	struct Case
	{
		const char* path;
		bool safe;
	};
	// Parts are compared whole: only a part that is exactly two dots is refused, so ..x and b..c
	// pass. Both slashes count as separators, and a drive prefix is refused with or without a
	// slash after it.
	const Case cases[] = {
	    {"a/b/c", true},     {"a/b..c", true}, {"textures/", true}, // archive folder entries end with a separator
	    {"f.png", true},     {"..x/y", true},  {"", false},         {"../x", false}, {"a/../b", false},
	    {"a\\..\\b", false}, {"/abs", false},  {"a//b/f", false}, // an empty part would reset to the root
	    {"\\x\\f", false},   {"C:/x", false},  {"c:x", false},      {"a/..", false}, {"..", false},
	};
	for(const Case& c : cases)
		EXPECT_EQ(isPathSafe(c.path), c.safe) << c.path;
}

TEST(FileUtils, CreateDirsForPathStaysInsideItsFolder)
{
	TempDir tmp;
	ASSERT_FALSE(tmp.path.empty());

	// Only the parts before the last separator become folders.
	createDirsForPath(join(tmp.path, "a/b/c.png"));
	EXPECT_TRUE(isDirectory(tmp.path + "/a"));
	EXPECT_TRUE(isDirectory(tmp.path + "/a/b"));
	EXPECT_FALSE(fileExists(tmp.path + "/a/b/c.png")) << "the last part was created";
	createDirsForPath(join(tmp.path, "a/b/c.png")); // all present: nothing to do

	// A doubled separator must not lead to the file-system root.
	const std::string unique = "tavrin_dirs_test_" + std::to_string(getpid());
	// The process id in the name keeps the check at the root from being confused by a folder of
	// another run.
	createDirsForPath(join(tmp.path, "x//" + unique + "/f"));
	EXPECT_TRUE(isDirectory(tmp.path + "/x/" + unique));
	EXPECT_FALSE(fileExists("/" + unique));

	createDirsForPath(tmp.path + "/p/q/"); // trailing separator: q is created too
	EXPECT_TRUE(isDirectory(tmp.path + "/p/q"));

	// A regular file in the way fails with the exact text.
	writeEntireFile(tmp.path + "/file", std::string("x"));
	// The regular file counts as already present, so the error comes one level deeper, when sub is
	// to be made beneath it.
	EXPECT_EQ(thrownMessage<FileUtilsExcep>([&] { createDirsForPath(tmp.path + "/file/sub/g"); }),
	          "Failed to create directory '" + tmp.path + "/file/sub': Not a directory");
}

// Processes that create the same fresh folders at one moment all succeed, whichever of them makes each one.
TEST(FileUtils, FoldersCreatedByManyProcessesAtOnceAreMadeForEveryOne)
{
	TempDir tmp;
	ASSERT_FALSE(tmp.path.empty());
	// Whether the processes collide is a matter of timing, so the race is repeated with a fresh
	// base folder each round.
	const int processes = 8, rounds = 20;
	int failures = 0;
	for(int round = 0; round < rounds; ++round)
	{
		const std::string base = tmp.path + "/r" + std::to_string(round);
		// This pipe is the starting gate. A read on it returns at end of file, which comes only
		// when every copy of the write end is closed. So each child must first close the copy it
		// inherited, and the parent closes its own after the last fork.
		int go[2];
		ASSERT_EQ(pipe(go), 0);
		std::vector<pid_t> children;
		for(int i = 0; i < processes; ++i)
		{
			const pid_t pid = fork();
			ASSERT_GE(pid, 0);
			if(pid == 0)
			{
				// All start when the pipe closes.
				close(go[1]);
				char c;
				(void)!read(go[0], &c, 1);
				try
				{
					createDirsForPath(base + "/data/Tavrin Renderer/");
					createDirIfDoesNotExist(base + "/data/Tavrin Renderer/cache");
					createDirIfDoesNotExist(base + "/data/Tavrin Renderer/cache/tree_cache");
				}
				catch(const FileUtilsExcep&)
				{
					_exit(1);
				}
				// _exit ends the child here; returning would run the rest of the test, and the
				// cleanup of the parent's objects, a second time.
				_exit(0);
			}
			children.push_back(pid);
		}
		close(go[0]);
		close(go[1]);
		for(const pid_t pid : children)
		{
			int status = 0;
			waitpid(pid, &status, 0);
			// A child killed by a signal, for example after an uncaught exception of another type,
			// counts as a failure too.
			failures += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
		}
		EXPECT_TRUE(isDirectory(base + "/data/Tavrin Renderer/cache/tree_cache"));
	}
	EXPECT_EQ(failures, 0);
}

TEST(FileUtils, WholeFileRoundTrips)
{
	TempDir tmp;
	ASSERT_FALSE(tmp.path.empty());
	// The explicit length keeps the zero byte. Together with the line end pair and 0xFF it would
	// expose text-mode conversion or reading up to a terminator.
	const std::string bytes("a\0b\r\n\xff", 6);

	const std::string p = tmp.path + "/f.bin";
	writeEntireFile(p, bytes);
	// Longer old content shows that the target is replaced, not overwritten in part.
	std::string s = "old content";
	readEntireFile(p, s);
	EXPECT_EQ(s, bytes);

	std::vector<unsigned char> v;
	readEntireFile(p, v);
	EXPECT_EQ(std::string(v.begin(), v.end()), bytes);

	writeEntireFile(p, std::vector<unsigned char>{1, 2, 3});
	readEntireFile(p, s);
	EXPECT_EQ(s, std::string("\x01\x02\x03"));

	// Writing nothing must still cut the three old bytes and leave an empty file.
	writeEntireFile(p, std::vector<unsigned char>());
	readEntireFile(p, v);
	EXPECT_TRUE(v.empty());
	EXPECT_TRUE(fileExists(p));

	writeEntireFile(p, bytes);
	std::ifstream in2(p, std::ios::binary);
	readEntireFile(in2, s);
	EXPECT_EQ(s, bytes);
	// The stream overload does not throw for a stream that failed to open; it only empties the
	// target. The overload that takes a path throws instead.
	std::ifstream missing(tmp.path + "/none");
	s = "x";
	readEntireFile(missing, s);
	EXPECT_EQ(s, "");
}

TEST(FileUtils, CopyMoveDelete)
{
	TempDir tmp;
	ASSERT_FALSE(tmp.path.empty());
	const std::string a = tmp.path + "/a", b = tmp.path + "/b", c = tmp.path + "/c";
	writeEntireFile(a, std::string("first"));
	copyFile(a, b);
	std::string s;
	readEntireFile(b, s);
	EXPECT_EQ(s, "first");

	writeEntireFile(c, std::string("second"));
	moveFile(c, a); // replaces a
	readEntireFile(a, s);
	EXPECT_EQ(s, "second");
	EXPECT_FALSE(fileExists(c));

	deleteFile(b);
	EXPECT_FALSE(fileExists(b));

	createDir(tmp.path + "/d");
	EXPECT_TRUE(isDirectory(tmp.path + "/d"));
	EXPECT_FALSE(isDirectory(a));
	// Unlike createDir, which reports an existing folder as an error, this call accepts it.
	createDirIfDoesNotExist(tmp.path + "/d");
	createDirIfDoesNotExist(a); // an existing file is left alone
	EXPECT_FALSE(isDirectory(a));
	deleteEmptyDirectory(tmp.path + "/d");
	EXPECT_FALSE(fileExists(tmp.path + "/d"));
}

// A FIFO without a writer blocks an ordinary open for ever, and a device reads without end or as empty:
// the readers refuse every path that is not a regular file. The test holds the FIFO open for writing
// itself, so that a reader that does not refuse it returns at once (with nothing read) instead of hanging.
TEST(FileUtils, ReadersRefuseWhatIsNotARegularFile)
{
	TempDir tmp;
	ASSERT_FALSE(tmp.path.empty());
	const std::string fifo = tmp.path + "/fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	// On Linux, O_RDWR opens a FIFO at once, since the descriptor serves as its own reader.
	// O_WRONLY with O_NONBLOCK would fail here because nobody is reading.
	const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
	ASSERT_GE(writer, 0);
	// A FIFO, a device and a folder: three kinds of path that exist but are not regular files.
	for(const std::string& path : {fifo, std::string("/dev/null"), tmp.path})
	{
		FILE* f = openFile(path, "rb");
		EXPECT_EQ(f, nullptr) << path;
		if(f)
			std::fclose(f);
		EXPECT_FALSE(isRegularFile(path)) << path;
		std::vector<unsigned char> bytes;
		EXPECT_EQ(thrownMessage<FileUtilsExcep>([&] { readEntireFile(path, bytes); }),
		          "could not open '" + path + "' for reading: it is not a regular file.");
	}
	close(writer);

	// Regular files still open in every mode; writing may create one.
	const std::string file = tmp.path + "/file";
	// The order matters: wb creates the file that the three modes after it need to find.
	for(const char* mode : {"wb", "rb", "r", "r+b", "ab"})
	{
		FILE* f = openFile(file, mode);
		EXPECT_NE(f, nullptr) << mode;
		if(f)
			std::fclose(f);
	}
	EXPECT_TRUE(isRegularFile(file));
}

TEST(FileUtils, FailureMessages)
{
	TempDir tmp;
	ASSERT_FALSE(tmp.path.empty());
	const std::string missing = tmp.path + "/missing";

	std::string s;
	EXPECT_EQ(thrownMessage<FileUtilsExcep>([&] { readEntireFile(missing, s); }),
	          "could not open '" + missing + "' for reading.");
	EXPECT_EQ(thrownMessage<FileUtilsExcep>([&] { writeEntireFile(missing + "/f", std::string("x")); }),
	          "Could not open '" + missing + "/f' for writing.");
	EXPECT_EQ(thrownMessage<FileUtilsExcep>([&] { moveFile(missing, tmp.path + "/b"); }),
	          "Failed to move file '" + missing + "' to '" + tmp.path + "/b': No such file or directory.");
	EXPECT_EQ(thrownMessage<FileUtilsExcep>([&] { deleteFile(missing); }), "Failed to delete file '" + missing + "'.");
	EXPECT_EQ(thrownMessage<FileUtilsExcep>([&] { deleteEmptyDirectory(missing); }),
	          "Failed to delete directory '" + missing + "'.");
	EXPECT_EQ(thrownMessage<FileUtilsExcep>([&] { createDir(tmp.path); }),
	          "Failed to create directory '" + tmp.path + "': File exists");
	EXPECT_EQ(thrownMessage<FileUtilsExcep>([&] { createDir(missing + "/x"); }),
	          "Failed to create directory '" + missing + "/x': No such file or directory");
	EXPECT_EQ(thrownMessage<FileUtilsExcep>([&] { getFilesInDir(missing); }), "Failed to open dir '" + missing + "'");
	// The source's read error reaches the caller unchanged, and the check below shows that no
	// target is left behind.
	EXPECT_EQ(thrownMessage<FileUtilsExcep>([&] { copyFile(missing, tmp.path + "/b"); }),
	          "could not open '" + missing + "' for reading.");
	EXPECT_FALSE(fileExists(tmp.path + "/b"));
	// openFile reports failure by a null pointer and does not throw, so callers must test the
	// result.
	EXPECT_EQ(openFile(missing, "rb"), nullptr);
}

TEST(FileUtils, ReadErrorAfterOpenIsReported)
{
	TempDir tmp;
	ASSERT_FALSE(tmp.path.empty());
	// A folder would open for reading but yield no bytes: it is refused, and the target emptied.
	std::string s = "x";
	EXPECT_EQ(thrownMessage<FileUtilsExcep>([&] { readEntireFile(tmp.path, s); }),
	          "could not open '" + tmp.path + "' for reading: it is not a regular file.");
	EXPECT_EQ(s, "");
}

TEST(FileUtils, WriteErrorAtFlushIsReported)
{
	// The device is specific to some systems, so the test is skipped where it is absent.
	if(!fileExists("/dev/full"))
		GTEST_SKIP() << "no /dev/full";
	// /dev/full opens, takes the buffered write, and fails when the data is flushed.
	EXPECT_EQ(thrownMessage<FileUtilsExcep>([&] { writeEntireFile("/dev/full", std::string(100, 'x')); }),
	          "Write to '/dev/full' failed.");
}

TEST(FileUtils, ListingAndCaseInsensitiveLookup)
{
	TempDir tmp;
	ASSERT_FALSE(tmp.path.empty());
	createDir(tmp.path + "/Data");
	writeEntireFile(tmp.path + "/Data/file.txt", std::string("x"));

	const std::vector<std::string> names = getFilesInDir(tmp.path + "/Data");
	// The entries . and .. are part of the listing, so one file gives three names, and a caller
	// that descends into folders must skip them.
	EXPECT_EQ(names.size(), 3u);
	EXPECT_TRUE(contains(names, ".") && contains(names, "..") && contains(names, "file.txt"));

	// The name as stored on disk is returned, not the spelling that was asked for.
	EXPECT_EQ(getActualOSPath(tmp.path + "/Data/FILE.TXT"), tmp.path + "/Data/file.txt");
	EXPECT_EQ(getActualOSPath(tmp.path + "\\Data\\file.txt"), tmp.path + "/Data/file.txt");
	EXPECT_EQ(getActualOSPath(tmp.path + "/Data/file.txt"), tmp.path + "/Data/file.txt");

	const std::string absent = tmp.path + "/Data/other.txt";
	EXPECT_EQ(thrownMessage<FileUtilsExcep>([&] { getActualOSPath(absent); }), "Could not find file '" + absent + "'");
	// Only the last part ignores case.
	EXPECT_THROW(getActualOSPath(tmp.path + "/DATA/file.txt"), FileUtilsExcep);
}

TEST(FileChecksum, StandardCrc32)
{
	TempDir tmp;
	ASSERT_FALSE(tmp.path.empty());
	const std::string p = tmp.path + "/f";
	writeEntireFile(p, std::string("a"));
	EXPECT_EQ(FileChecksum::fileChecksum(p), 0xE8B7BE43u);
	writeEntireFile(p, std::string("123456789"));
	// This is the published check value of CRC-32 for these nine digits.
	EXPECT_EQ(FileChecksum::fileChecksum(p), 0xCBF43926u);
}

// An empty file is an error, not a checksum of zero bytes. A missing one fails earlier, with the
// reader's own text.
TEST(FileChecksum, EmptyOrMissingFileThrows)
{
	TempDir tmp;
	ASSERT_FALSE(tmp.path.empty());
	const std::string p = tmp.path + "/empty";
	writeEntireFile(p, std::string());
	EXPECT_EQ(thrownMessage<Tavrin::Exception>([&] { FileChecksum::fileChecksum(p); }),
	          "Failed to compute checksum over file '" + p + ", file is empty.");
	EXPECT_EQ(thrownMessage<Tavrin::Exception>([&] { FileChecksum::fileChecksum(tmp.path + "/missing"); }),
	          "could not open '" + tmp.path + "/missing' for reading.");
}
