#pragma once

#include "scene/TavrinScenePackerExcep.h"

#include <cstdint>
#include <string>

// Packs a scene ("tvs") or material ("tvm") file with every file it refers to into one zip archive
// ("ptvs", "ptvm"), and unpacks such archives. Packing rewrites each packed reference (a "path" under one of
// the resource parents, and include "pathname"s, recursively) to the bare name of the entry holding the file:
// "PACKED_<index>_<file name>"; the top file is stored last, under the output's name with its extension
// replaced by "tvs" or "tvm", so the unpacked folder loads unchanged.
// Unpacking writes each entry below the target folder only: names that are absolute, have empty, "." or ".."
// parts, or are 2048 bytes or longer, and entries declaring more than 1e9 bytes, are refused before anything of
// them is written; an entry is checked against its CRC before it is written, is written under a temporary name
// and moved into place, and never replaces an existing file. An archive whose entries declare more than
// max_total_bytes in all is refused before anything is written; no entry yields more than it declares.
// Every failure throws TavrinScenePackerExcep; a failed packing removes its partial archive, a failed unpacking
// the files it wrote and the folders it created.
// Progress is printed with conPrint. Calls share no state, but two packings into one output folder must not
// run at once (they share the temporary file name).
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
