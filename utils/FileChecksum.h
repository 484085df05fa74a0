#pragma once

#include <cstdint>
#include <string>

namespace FileChecksum
{
// The standard CRC-32 (zlib's crc32) of every byte of the file. Throws Tavrin::Exception when the
// file cannot be read or is empty.
uint32_t fileChecksum(const std::string& path);
} // namespace FileChecksum
