#pragma once

#include "scene/TavrinScenePacker.h"

#include <cstdint>
#include <functional>
#include <string>

class FractionListener;
class MySocket;
class SocketShouldAbortCallback;

// The slave's cache of packed scenes received from masters, below "cache/network_cache" of the
// application-data folder: "<id>.ptvs" (the archive, id = its CRC-32 in decimal) and the folder
// "<id>" holding its files with "scene.tvs". A scene counts as cached only when "<id>/scene.tvs"
// exists. Both are written under a "_temp" name first and moved into place only when complete, so
// an interrupted transfer or unpack never looks cached. The entries of all scene ids together are
// kept to max_total_bytes: storing a scene removes the least recently used others (never that one,
// nor anything that is not a scene id's entry) until they fit. Failures throw TavrinDriverExcep.
class NetworkSceneCache
{
public:
	// Extracts the archive at packed_path into target_folder; throws Tavrin::Exception.
	using Unpacker = std::function<void(const std::string& packed_path, const std::string& target_folder)>;

	// The largest packed scene accepted from a master.
	static constexpr uint64_t MAX_PACKED_SCENE_BYTES = 64ull << 30;
	static constexpr size_t TRANSFER_CHUNK_BYTES = 256 * 1024;
	// What a received archive may unpack to: the scene packer's bound, MAX_UNPACK_RATIO times its size, at
	// least MIN_UNPACK_ALLOWANCE and never more than MAX_UNPACKED_BYTES.
	static constexpr uint64_t MAX_UNPACK_RATIO = TavrinScenePacker::UNPACK_RATIO;
	static constexpr uint64_t MIN_UNPACK_ALLOWANCE = TavrinScenePacker::MIN_UNPACK_ALLOWANCE;
	static constexpr uint64_t MAX_UNPACKED_BYTES = TavrinScenePacker::MAX_UNPACKED_BYTES;
	static uint64_t unpackedSizeLimit(uint64_t archive_bytes)
	{
		return TavrinScenePacker::unpackedSizeLimit(archive_bytes);
	}

	static constexpr uint64_t DEFAULT_MAX_TOTAL_BYTES = 32ull << 30;

	explicit NetworkSceneCache(const std::string& appdata_dir, uint64_t max_total_bytes = DEFAULT_MAX_TOTAL_BYTES);

	std::string packedPath(uint32_t scene_id) const;
	std::string unpackFolder(uint32_t scene_id) const;
	std::string sceneFile(uint32_t scene_id) const;
	bool isPresent(uint32_t scene_id) const;

	// Streams byte_count bytes from the socket into "<id>.ptvs_temp", checks their CRC-32 against the
	// id and moves the file to "<id>.ptvs". Socket errors pass as MySocketExcep; the temporary file is
	// removed on every failure. progress (may be null) hears of every piece received.
	void receivePackedScene(MySocket& socket, uint32_t scene_id, uint64_t byte_count, SocketShouldAbortCallback* abort,
	                        FractionListener* progress = nullptr);

	// Unpacks "<id>.ptvs" into "<id>_temp" and renames that to "<id>" once it holds "scene.tvs". On
	// failure neither the temporary folder nor "<id>.ptvs" is left. Then trims the cache, keeping this id.
	void unpack(uint32_t scene_id, const Unpacker& unpacker);

	// A cached scene that is used again: it becomes the most recently used.
	void touch(uint32_t scene_id);
	// Removes the least recently used scene ids' entries until the cache holds at most
	// max_total_bytes, or only keep_id's entries are left.
	void trim(uint32_t keep_id);
	// Bytes held by the entries of every scene id.
	uint64_t totalBytes() const;

private:
	std::string cache_dir;
	uint64_t max_total_bytes;
};
