/*
 * Path functions here work on strings alone, while the file functions call POSIX or C stdio and
 * mostly turn failures into FileUtilsExcep. Whole-file reads by path and read-only openFile share
 * openRegularFile, which refuses anything but a regular file. The string and byte-vector overloads
 * meet in the templates readFileInto and readStreamInto, and both writers in writeBytes. errno
 * carries the reason for a failure from a system call to the message, so no other call may come
 * between them.
 */
#include "utils/FileUtils.h"

#include "utils/StringUtils.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileUtils
{

namespace
{
bool isSeparator(char c)
{
	return c == '/' || c == '\\';
}

// Reads exactly size bytes from fd into dest; false on an error or an early end of file.
bool readAll(int fd, char* dest, size_t size)
{
	size_t done = 0;
	while(done < size)
	{
		// read may deliver fewer bytes than asked for, so each pass continues at dest + done. A
		// signal before the first byte gives EINTR, which is no failure.
		const ssize_t n = ::read(fd, dest + done, size - done);
		if(n < 0 && errno == EINTR)
			continue;
		// Zero means the file ended before size bytes, for instance because it was shortened after
		// its size was taken.
		if(n <= 0)
			return false;
		done += (size_t)n;
	}
	return true;
}

// A descriptor reading the regular file at path, or -1 (errno EINVAL when the path names something else).
// Opening does not block: a FIFO without a writer would wait for one for ever.
int openRegularFile(const std::string& path)
{
	const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if(fd < 0)
		return -1;
	struct stat st;
	const int flags = fcntl(fd, F_GETFL);
	// The type is checked on the open descriptor, so the path cannot come to name something else
	// in between. O_NONBLOCK served only the opening and is cleared again for the reads that
	// follow.
	if(fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
	{
		::close(fd);
		// Set after close, which may change errno itself; readFileInto chooses its message by this
		// value.
		errno = EINVAL;
		return -1;
	}
	return fd;
}

template <class Container>
void readFileInto(const std::string& path, Container& out)
{
	out.clear();
	const int fd = openRegularFile(path);
	if(fd < 0)
		throw FileUtilsExcep("could not open '" + path + "' for reading" +
		                     (errno == EINVAL ? ": it is not a regular file." : "."));
	struct stat st;
	bool ok = fstat(fd, &st) == 0 && st.st_size >= 0;
	if(ok)
	{
		// The size taken here fixes how much is read: bytes appended to the file later are not
		// included.
		out.resize((size_t)st.st_size);
		ok = readAll(fd, reinterpret_cast<char*>(out.data()), out.size());
	}
	::close(fd);
	if(!ok)
	{
		out.clear();
		throw FileUtilsExcep("Could not read '" + path + "'.");
	}
}

template <class Container>
void readStreamInto(std::istream& in, Container& out)
{
	out.clear();
	if(!in)
		return;
	in.seekg(0, std::ios::end);
	// tellg gives -1 when the stream has failed, for example because it cannot seek; the test
	// below catches that.
	const std::streamoff size = in.tellg();
	in.seekg(0, std::ios::beg);
	if(size < 0 || !in)
		throw FileUtilsExcep("Could not read the whole stream.");
	out.resize((size_t)size);
	in.read(reinterpret_cast<char*>(out.data()), size);
	if(in.gcount() != size)
	{
		out.clear();
		throw FileUtilsExcep("Could not read the whole stream.");
	}
}

void writeBytes(const std::string& path, const void* data, size_t size)
{
	FILE* f = fopen(path.c_str(), "wb");
	if(!f)
		throw FileUtilsExcep("Could not open '" + path + "' for writing.");
	// An empty vector may have a null data pointer, so fwrite is skipped for size 0.
	bool ok = size == 0 || fwrite(data, 1, size, f) == size;
	// A full disk often shows only when the buffer is flushed or the file closed.
	ok = (fflush(f) == 0) && ok;
	// The call stands left of && so that the file is closed even when an earlier step failed.
	ok = (fclose(f) == 0) && ok;
	if(!ok)
		throw FileUtilsExcep("Write to '" + path + "' failed.");
}
} // namespace

const std::string getFilename(const std::string& path)
{
	// i is one past the character tested, which lets the unsigned counter stop at 0. In "a/b.txt"
	// the separator is found with i = 2, giving "b.txt".
	for(size_t i = path.size(); i > 0; --i)
		if(isSeparator(path[i - 1]))
			return path.substr(i);
	return path;
}

const std::string getDirectory(const std::string& path)
{
	const std::string p = toPlatformSlashes(path);
	const size_t last = p.rfind('/');
	if(last == std::string::npos)
		return "";
	return p.substr(0, last);
}

const std::string toPlatformSlashes(const std::string& path)
{
	std::string p = path;
	for(char& c : p)
		if(c == '\\')
			c = '/';
	return p;
}

bool isPathAbsolute(const std::string& path)
{
	return !path.empty() && path[0] == '/';
}

const std::string join(const std::string& a, const std::string& b)
{
	if(a.empty() || isPathAbsolute(b))
		return b;
	return a + PLATFORM_DIR_SEPARATOR + b;
}

void getDirectoriesFromPath(const std::string& path, std::vector<std::string>& dirs_out)
{
	dirs_out.clear();
	std::string part;
	for(char c : path)
	{
		if(isSeparator(c))
		{
			dirs_out.push_back(part);
			part.clear();
		}
		else
			part.push_back(c);
	}
}

bool isPathSafe(const std::string& path)
{
	if(path.empty() || isPathAbsolute(path) || path[0] == '\\')
		return false;
	const bool drive_prefix = path.size() >= 2 && path[1] == ':' &&
	                          ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
	if(drive_prefix)
		return false;
	std::vector<std::string> dirs;
	getDirectoriesFromPath(path, dirs);
	// "a//b" fails on its empty part and "a/../b" on "..". A name such as "..a" passes, because
	// whole parts are compared.
	for(const std::string& d : dirs)
		if(d.empty() || d == "..")
			return false;
	// The text after the last separator is not in dirs, so "a/.." is caught only here. It may be
	// empty: "a/" is accepted.
	return getFilename(path) != "..";
}

int getNumDirs(const std::string& path)
{
	// One more than the number of separators: "a/b/c" gives 3 and an empty path gives 1.
	int n = 1;
	for(char c : path)
		if(isSeparator(c))
			++n;
	return n;
}

const std::string makeOSFriendlyFilename(const std::string& name)
{
	std::string s = name;
	for(char& c : s)
	{
		// The test is made byte by byte, so a UTF-8 character of two bytes becomes two
		// underscores.
		const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
		                  c == '(' || c == ')' || c == '-' || c == '.' || c == '_';
		if(!keep)
			c = '_';
	}
	return s;
}

const std::string widenToTwoChars(const std::string& s)
{
	// "7" becomes "07"; an empty string and longer ones are returned unchanged.
	return s.size() == 1 ? "0" + s : s;
}

const std::string dayOfWeek(int d)
{
	static const char* const names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
	return (d >= 0 && d <= 6) ? names[d] : "";
}

const std::string getMonthString(int m)
{
	static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
	                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
	return (m >= 1 && m <= 12) ? names[m - 1] : "";
}

bool fileExists(const std::string& path)
{
	struct stat st;
	// stat follows symbolic links, so a link whose target is gone counts as not existing.
	return stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FILE* openFile(const std::string& path, const std::string& mode)
{
	// Modes that can write, "r+" included, go straight to fopen without the regular-file check.
	if(mode.empty() || mode[0] != 'r' || mode.find('+') != std::string::npos)
		return fopen(path.c_str(), mode.c_str());
	const int fd = openRegularFile(path);
	if(fd < 0)
		return nullptr;
	FILE* f = fdopen(fd, mode.c_str());
	// On success the FILE owns fd and fclose closes it; a failed fdopen leaves it open.
	if(!f)
		::close(fd);
	return f;
}

bool isRegularFile(const std::string& path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void readEntireFile(const std::string& path, std::string& s_out)
{
	readFileInto(path, s_out);
}

void readEntireFile(const std::string& path, std::vector<unsigned char>& data_out)
{
	readFileInto(path, data_out);
}

void readEntireFile(std::istream& in, std::string& s_out)
{
	readStreamInto(in, s_out);
}

void readEntireFile(std::istream& in, std::vector<unsigned char>& data_out)
{
	readStreamInto(in, data_out);
}

void writeEntireFile(const std::string& path, const std::vector<unsigned char>& data)
{
	writeBytes(path, data.data(), data.size());
}

void writeEntireFile(const std::string& path, const std::string& s)
{
	writeBytes(path, s.data(), s.size());
}

void copyFile(const std::string& from, const std::string& to)
{
	std::vector<unsigned char> data;
	// The source is read completely before the target is opened, so a failed read leaves the
	// target untouched. The whole file is held in memory meanwhile.
	readEntireFile(from, data);
	writeEntireFile(to, data);
}

void moveFile(const std::string& from, const std::string& to)
{
	// rename works only within one file system; a move to another one fails and throws.
	if(rename(from.c_str(), to.c_str()) != 0)
		throw FileUtilsExcep("Failed to move file '" + from + "' to '" + to + "': " + systemErrorText(errno) + ".");
}

void deleteFile(const std::string& path)
{
	// remove also deletes a directory, provided it is empty.
	if(remove(path.c_str()) != 0)
		throw FileUtilsExcep("Failed to delete file '" + path + "'.");
}

void deleteEmptyDirectory(const std::string& path)
{
	if(rmdir(path.c_str()) != 0)
		throw FileUtilsExcep("Failed to delete directory '" + path + "'.");
}

void createDir(const std::string& path)
{
	if(mkdir(path.c_str(), 0770) != 0)
		throw FileUtilsExcep("Failed to create directory '" + path + "': " + systemErrorText(errno));
}

void createDirIfDoesNotExist(const std::string& path)
{
	// Another process may create it between a check and mkdir: whatever made the name exist, it is left alone.
	if(mkdir(path.c_str(), 0770) != 0 && errno != EEXIST)
		throw FileUtilsExcep("Failed to create directory '" + path + "': " + systemErrorText(errno));
}

bool createFileExclusively(const std::string& path)
{
	// O_EXCL makes the test for the name and the creation a single step, so of several processes
	// trying at once only one gets true.
	const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
	if(fd < 0)
	{
		if(errno == EEXIST)
			return false;
		throw FileUtilsExcep("Failed to create file '" + path + "': " + systemErrorText(errno));
	}
	::close(fd);
	return true;
}

bool isSameFile(const std::string& a, const std::string& b)
{
	struct stat sa, sb;
	// Inode numbers are unique only within one device, so both fields must match.
	return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void createDirsForPath(const std::string& path)
{
	std::vector<std::string> dirs;
	getDirectoriesFromPath(path, dirs);
	std::string accumulated;
	// "/a//b/f.txt" has the parts "", "a", "" and "b": accumulated starts as "/", then "/a" and
	// "/a/b" are created. The last part, "f.txt", is not among them.
	for(size_t i = 0; i < dirs.size(); ++i)
	{
		if(dirs[i].empty())
		{
			// Only a leading separator names the root; a doubled one later must not climb to it.
			if(i == 0)
				accumulated.assign(1, '/');
			continue;
		}
		accumulated += dirs[i];
		// A part ending in ':' is taken as a drive name and not created.
		if(!fileExists(accumulated) && accumulated.back() != ':')
			createDirIfDoesNotExist(accumulated);
		accumulated += PLATFORM_DIR_SEPARATOR;
	}
}

const std::vector<std::string> getFilesInDir(const std::string& dir)
{
	DIR* d = opendir(dir.c_str());
	if(!d)
		throw FileUtilsExcep("Failed to open dir '" + dir + "'");
	std::vector<std::string> names;
	// The name is copied at once, since the next readdir may overwrite the entry.
	while(const dirent* entry = readdir(d))
		names.push_back(entry->d_name);
	closedir(d);
	return names;
}

const std::string getActualOSPath(const std::string& path)
{
	const std::string p = toPlatformSlashes(path);
	// An exact match wins; the directory is listed only without one. If several names differ only
	// in case, the first in listing order is returned.
	if(fileExists(p))
		return p;
	const std::string dir = getDirectory(p);
	const std::string wanted = ::toLowerCase(getFilename(p));
	for(const std::string& name : getFilesInDir(dir))
		if(::toLowerCase(name) == wanted)
			return join(dir, name);
	throw FileUtilsExcep("Could not find file '" + path + "'");
}

} // namespace FileUtils
