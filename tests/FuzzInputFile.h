#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// An in-memory file that a libFuzzer target rewrites with every input, for readers that take a path.
class FuzzInputFile
{
public:
	explicit FuzzInputFile(const char* name)
	    : fd(memfd_create(name, 0))
	    , path("/proc/self/fd/" + std::to_string(fd))
	{
	}

	// False when the input could not be written.
	bool write(const uint8_t* data, size_t size) const
	{
		return fd >= 0 && ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == (ssize_t)size;
	}

	const int fd;
	const std::string path;
};
