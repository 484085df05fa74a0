#pragma once

#include "scene/TavrinScenePackerExcep.h"

#include <cstdint>
#include <string>

// Packs a scene ("tvs") or material ("tvm") file with every file it refers to into one zip archive
// ("ptvs", "ptvm"), and unpacks such archives. Packing rewrites each packed reference (a "path" under one of
// the resource parents, and include "pathname"s, recursively) to the bare name of the entry holding the file:
// "PACKED_<index>_<file name>"; the top file is stored last, under the output's name with its extension
// replaced by "tvs" or "tvm", so the unpacked folder loads unchanged. Every file it reads is known before
// anything is written: an output that is one of them, or not a regular file, is refused (OutputCheck). The
// archive is written through its temporary file (TempFileWrite), each file streamed into it in pieces.
// Unpacking writes each entry below the target folder only. Before anything is written every entry is checked:
// names that are absolute, have empty, "." or ".." parts, stand twice or are 2048 bytes or longer, entries
// declaring more than 1e9 bytes, entries compressed otherwise than stored or deflated, and a file already at an
// entry's place that holds other bytes than the entry are refused; so is an archive whose entries declare more
// than max_total_bytes in all. A file that holds the entry's bytes stays as it is. An entry is checked against
// its CRC before it is written, is written under a temporary name and moved into place, and never replaces an
// existing file; no entry yields more than it declares.
// Every failure throws TavrinScenePackerExcep; a failed packing leaves no archive (and the previous file at the
// output as it was), a failed unpacking removes the files it wrote and the folders it created.
// Progress is printed with conPrint. Calls share no state.
class TavrinScenePacker final
{
public:
	TavrinScenePacker() = delete;

	// is_scene: true for a scene file (root "scene"), false for a material file (root "scenedata").
	static void packScene(const std::string& scene_path, const std::string& output_path, bool is_scene);
	static void unpack(const std::string& archive_path, const std::string& target_folder,
	                   uint64_t max_total_bytes = UINT64_MAX);

	// The name of the top entry of an archive written at output_path from the input input_path.
	static std::string topEntryName(const std::string& input_path, const std::string& output_path);

	// What an archive of archive_bytes may unpack to by default: UNPACK_RATIO times its size, at least
	// MIN_UNPACK_ALLOWANCE and never more than MAX_UNPACKED_BYTES.
	static constexpr uint64_t UNPACK_RATIO = 200;
	static constexpr uint64_t MIN_UNPACK_ALLOWANCE = 256ull << 20;
	static constexpr uint64_t MAX_UNPACKED_BYTES = 16ull << 30;
	static uint64_t unpackedSizeLimit(uint64_t archive_bytes);
	// The same for the archive at the path (one whose size cannot be read counts as empty).
	static uint64_t unpackedSizeLimitOf(const std::string& archive_path);

	static constexpr unsigned long max_entry_size = 1000000000ul;
	static constexpr unsigned long max_name_length = 2048; // names this long or longer are refused
};
