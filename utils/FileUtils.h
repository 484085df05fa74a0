#pragma once

#include <cstdio>
#include <istream>
#include <string>
#include <vector>

// The layer over the file system: path-string rules (both '/' and '\' count as separators when a
// path is split), whole-file reads and writes, directory listing and creation, moving, copying,
// deleting, and a lookup that ignores the case of a file name. Keeps no state.
// Failing file-system calls throw FileUtilsExcep; fileExists, isDirectory and openFile never throw.
namespace FileUtils
{

class FileUtilsExcep
{
public:
	explicit FileUtilsExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};

// The separator that join and createDirsForPath put between parts.
inline const std::string PLATFORM_DIR_SEPARATOR = "/";

// Path strings (no file-system access).
const std::string getFilename(const std::string& path);  // after the last separator; "" when it ends with one
const std::string getDirectory(const std::string& path); // platform slashes, cut before the last '/'; "" if none
const std::string toPlatformSlashes(const std::string& path);
bool isPathAbsolute(const std::string& path);
// b when a is empty or b is absolute, else a + "/" + b (no separator merged).
const std::string join(const std::string& a, const std::string& b);
// Every part that is followed by a separator, empty parts included ("/a/b/c" gives "", "a", "b").
void getDirectoriesFromPath(const std::string& path, std::vector<std::string>& dirs_out);
// Whether an archive entry name stays inside the folder it is unpacked into: false when it is empty,
// absolute ('/' or '\' first, or a drive prefix such as "C:"), has an empty part before its last one,
// or has a part "..".
bool isPathSafe(const std::string& path);
int getNumDirs(const std::string& path);
const std::string makeOSFriendlyFilename(const std::string& name);
const std::string widenToTwoChars(const std::string& s);
const std::string dayOfWeek(int d);      // 0 is "Sun"
const std::string getMonthString(int m); // 1 is "Jan"

// File system.
bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
// Null on failure. A mode that only reads ("r", "rb") opens regular files only: a FIFO, device or folder
// gives null at once (errno EINVAL), without waiting for a writer or reading without end.
FILE* openFile(const std::string& path, const std::string& mode);
// Whether the path names a regular file (symbolic links followed).
bool isRegularFile(const std::string& path);

// The whole file as raw bytes, replacing the target. Throws when the file cannot be opened, is not a
// regular file (as openFile), or not every byte of it could be read.
void readEntireFile(const std::string& path, std::string& s_out);
void readEntireFile(const std::string& path, std::vector<unsigned char>& data_out);
// The rest of an open stream, from its start; the target is left empty when the stream is not
// usable. Throws when fewer bytes arrive than the stream's length.
void readEntireFile(std::istream& in, std::string& s_out);
void readEntireFile(std::istream& in, std::vector<unsigned char>& data_out);

// Creates or truncates the file and writes all bytes; throws when a write or the final flush fails
// (a failed write may leave a truncated file).
void writeEntireFile(const std::string& path, const std::vector<unsigned char>& data);
void writeEntireFile(const std::string& path, const std::string& s);

void copyFile(const std::string& from, const std::string& to);
void moveFile(const std::string& from, const std::string& to); // replaces the target in one step
void deleteFile(const std::string& path);
void deleteEmptyDirectory(const std::string& path);
void createDir(const std::string& path); // mode 0770 before the umask; fails when the name exists
// As createDir, but a name that exists (made before or at the same moment by another process) is left alone.
void createDirIfDoesNotExist(const std::string& path);
// Creates an empty file, atomically only when no file of that name exists: false when one does.
// Other failures throw.
bool createFileExclusively(const std::string& path);
// Whether both paths exist and name the same file (links and different spellings included).
bool isSameFile(const std::string& a, const std::string& b);
// Creates every missing directory on the way to the path's last part, as createDirIfDoesNotExist.
// A leading separator names the root; a later empty part is skipped.
void createDirsForPath(const std::string& path);
// Entry names in listing order, "." and ".." included.
const std::vector<std::string> getFilesInDir(const std::string& dir);
// The path under which the file exists, ignoring the case of its last part only.
const std::string getActualOSPath(const std::string& path);

} // namespace FileUtils
