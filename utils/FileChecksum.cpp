/*
 * Loads the whole file into memory and runs zlib's CRC-32 over it. Read failures are rethrown, so
 * callers have one exception type to catch.
 */
#include "utils/FileChecksum.h"

#include "utils/Exception.h"
#include "utils/FileUtils.h"

#include <algorithm>
#include <vector>
#include <zlib.h>

namespace FileChecksum
{
uint32_t fileChecksum(const std::string& path)
{
	std::vector<unsigned char> data;
	try
	{
		FileUtils::readEntireFile(path, data);
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		throw Tavrin::Exception(e.what());
	}
	if(data.empty())
		throw Tavrin::Exception("Failed to compute checksum over file '" + path + ", file is empty.");

	uLong crc = crc32(0L, Z_NULL, 0);
	// crc32 takes a 32-bit length: feed large files in pieces.
	const size_t max_piece = 1u << 30;
	// Each piece continues from the previous crc, so 2.5 GiB fed as 1, 1 and 0.5 GiB gives the
	// value of a single run.
	for(size_t i = 0; i < data.size(); i += max_piece)
		crc = crc32(crc, data.data() + i, (uInt)std::min(max_piece, data.size() - i));
	return (uint32_t)crc;
}
} // namespace FileChecksum
