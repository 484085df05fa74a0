#include "utils/TempFileWrite.h"

#include "utils/FileUtils.h"
#include "utils/StringUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Removes whatever entry holds the name (a link itself, never its target); a missing one is fine.
void removeStale(const std::string& temp)
{
	struct stat st;
	if(::lstat(temp.c_str(), &st) != 0 || ::unlink(temp.c_str()) == 0 || errno == ENOENT)
		return;
	throw FileUtils::FileUtilsExcep("'" + temp + "' is in the way: " + systemErrorText(errno) + ".");
}

} // namespace

std::string TempFileWrite::tempPathOf(const std::string& path)
{
	return path + "_temp";
}

TempFileWrite::TempFileWrite(const std::string& path_)
    : final_path(path_)
    , temp_path(tempPathOf(path_))
{
	// Another process may plant the name again between the removal and the creation: a few tries.
	for(int attempt = 0;; ++attempt)
	{
		removeStale(temp_path);
		const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
		if(fd >= 0)
		{
			owns_temp = true;
			f = ::fdopen(fd, "wb");
			if(f)
				return;
			const int error = errno;
			::close(fd);
			discard();
			throw FileUtils::FileUtilsExcep("Failed to create file '" + temp_path + "': " + systemErrorText(error));
		}
		if(errno != EEXIST || attempt == 2)
			throw FileUtils::FileUtilsExcep("Failed to create file '" + temp_path + "': " + systemErrorText(errno));
	}
}

TempFileWrite::~TempFileWrite()
{
	discard();
}

void TempFileWrite::write(const void* data, size_t size)
{
	if(size > 0 && std::fwrite(data, 1, size, f) != size)
		throwWriteFailure(errno);
}

void TempFileWrite::throwWriteFailure(int error) const
{
	throw FileUtils::FileUtilsExcep("Write to '" + temp_path + "' failed: " + systemErrorText(error ? error : EIO) +
	                                ".");
}

void TempFileWrite::commit()
{
	// Errors of buffered data show only at the flush, those of delayed allocation (a full disk) at the sync.
	if(std::ferror(f) || std::fflush(f) != 0 || ::fsync(::fileno(f)) != 0)
	{
		const int error = errno;
		discard();
		throwWriteFailure(error);
	}
	FILE* closing = f;
	f = nullptr;
	if(std::fclose(closing) != 0)
	{
		const int error = errno;
		discard();
		throwWriteFailure(error);
	}
	if(::rename(temp_path.c_str(), final_path.c_str()) != 0)
	{
		const int error = errno;
		discard();
		throw FileUtils::FileUtilsExcep("Failed to move file '" + temp_path + "' to '" + final_path +
		                                "': " + systemErrorText(error) + ".");
	}
	temp_path.clear();
}

void TempFileWrite::discard()
{
	if(f)
	{
		std::fclose(f);
		f = nullptr;
	}
	if(owns_temp)
	{
		::unlink(temp_path.c_str());
		owns_temp = false;
	}
}
