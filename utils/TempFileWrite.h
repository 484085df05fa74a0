#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Writes a file through a temporary file beside it, so that the path holds either its previous file or the
// whole new one. The temporary file is the path + "_temp" in the same folder: a stale entry of that name (a
// file, a symbolic or hard link, a FIFO, a device node) is removed first, and the temporary file is then
// created exclusively without following a link (O_CREAT | O_EXCL | O_NOFOLLOW), so nothing planted under that
// name can redirect the write or share its data. commit flushes it to the disk, closes it and renames it over
// the path (an entry at the path, a link included, is replaced, never followed). A writer that is destroyed or
// discarded without a commit removes its temporary file and leaves the path as it was.
// Failures throw FileUtils::FileUtilsExcep with the file and the system's reason. Used by one thread.
class TempFileWrite
{
public:
	// Creates the temporary file.
	explicit TempFileWrite(const std::string& path);
	~TempFileWrite();

	TempFileWrite(const TempFileWrite&) = delete;
	TempFileWrite& operator=(const TempFileWrite&) = delete;

	// The temporary file, open for binary writing from its start; null after commit or discard.
	FILE* file() const { return f; }
	const std::string& path() const { return final_path; }
	const std::string& tempPath() const { return temp_path; }

	// Writes all bytes; throws "Write to '<temp>' failed: <reason>." when they do not all go.
	void write(const void* data, size_t size);
	// Throws the failure of the last write to file() (its errno) as write does.
	[[noreturn]] void throwWriteFailure(int error) const;

	void commit();
	// Closes and removes the temporary file; never throws.
	void discard();

	// The temporary name of a path.
	static std::string tempPathOf(const std::string& path);

private:
	std::string final_path;
	std::string temp_path;
	FILE* f = nullptr;
	bool owns_temp = false; // the temporary file exists and is this writer's to remove
};
