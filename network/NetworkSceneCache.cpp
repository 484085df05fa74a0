/*
 * Stores scenes received from a master on disk and limits the space they take. A scene passes
 * through receivePackedScene, which checks the archive, and then unpack, which extracts it, marks
 * it as used and trims the cache. No index is held in memory: the file names give the scene ids
 * and the modification times give the order of use, so both survive a restart. Guards remove
 * partial results when a step throws.
 */
#include "network/NetworkSceneCache.h"

#include "render/TavrinDriverExcep.h"
#include "utils/Exception.h"
#include "utils/FileUtils.h"
#include "utils/MySocket.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>
#include <zlib.h>

namespace
{

// Removes the file or folder when the scope is left without release().
class RemoveOnFailure
{
public:
	explicit RemoveOnFailure(const std::string& path_)
	    : path(path_)
	{
	}
	~RemoveOnFailure()
	{
		// An empty path means released. The error_code form is used because a destructor that
		// throws while an exception is unwinding would end the process.
		if(!path.empty())
		{
			std::error_code ec;
			std::filesystem::remove_all(path, ec);
		}
	}
	void release() { path.clear(); }

private:
	std::string path;
};

// The scene id whose entry the name is ("<id>", "<id>.ptvs", "<id>.ptvs_temp", "<id>_temp"), or false.
bool entrySceneId(const std::string& name, uint32_t& id)
{
	// Eleven digits fit in 64 bits, so stoull cannot go out of range, and a twelfth digit stays in
	// rest and fails the suffix test. "4294967296" is one above the largest id and is refused by
	// the value check.
	size_t digits = 0;
	while(digits < name.size() && digits < 11 && name[digits] >= '0' && name[digits] <= '9')
		++digits;
	const std::string rest = name.substr(digits);
	if(digits == 0 || !(rest.empty() || rest == ".ptvs" || rest == ".ptvs_temp" || rest == "_temp"))
		return false;
	const uint64_t value = std::stoull(name.substr(0, digits));
	if(value > 0xFFFFFFFFull)
		return false;
	id = (uint32_t)value;
	return true;
}

uint64_t bytesOf(const std::filesystem::path& path)
{
	std::error_code ec;
	if(std::filesystem::is_regular_file(path, ec))
	{
		const uintmax_t n = std::filesystem::file_size(path, ec);
		return ec ? 0 : (uint64_t)n;
	}
	uint64_t total = 0;
	// increment sets ec afresh before the loop tests it, so a file whose size cannot be read
	// counts as 0 and the walk goes on.
	for(std::filesystem::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
		if(it->is_regular_file(ec))
		{
			const uintmax_t n = it->file_size(ec);
			total += ec ? 0 : (uint64_t)n;
		}
	return total;
}

// What one scene id holds on disk. last_use is the newest time among its paths and starts at the
// minimum, so an entry with no readable time is the first to be trimmed.
struct CacheEntry
{
	std::vector<std::filesystem::path> paths;
	std::filesystem::file_time_type last_use = std::filesystem::file_time_type::min();
	uint64_t bytes = 0;
};

// Groups the folder's contents by scene id, so "17" and "17.ptvs" become one entry with their
// sizes added. Other names are skipped, which keeps trim from deleting them. A missing cache
// folder gives an empty map.
std::map<uint32_t, CacheEntry> cacheEntries(const std::string& cache_dir)
{
	std::map<uint32_t, CacheEntry> entries;
	std::error_code ec;
	for(std::filesystem::directory_iterator it(cache_dir, ec), end; !ec && it != end; it.increment(ec))
	{
		uint32_t id = 0;
		if(!entrySceneId(it->path().filename().string(), id))
			continue;
		CacheEntry& e = entries[id];
		e.paths.push_back(it->path());
		e.bytes += bytesOf(it->path());
		std::error_code time_ec;
		const auto t = std::filesystem::last_write_time(it->path(), time_ec);
		if(!time_ec && t > e.last_use)
			e.last_use = t;
	}
	return entries;
}

} // namespace

NetworkSceneCache::NetworkSceneCache(const std::string& appdata_dir, uint64_t max_total_bytes_)
    : cache_dir(FileUtils::join(appdata_dir, "cache/network_cache"))
    , max_total_bytes(max_total_bytes_)
{
}

// Sets the times that trim sorts by. A path that does not exist is ignored.
void NetworkSceneCache::touch(uint32_t scene_id)
{
	std::error_code ec;
	const auto now = std::filesystem::file_time_type::clock::now();
	std::filesystem::last_write_time(unpackFolder(scene_id), now, ec);
	std::filesystem::last_write_time(packedPath(scene_id), now, ec);
}

uint64_t NetworkSceneCache::totalBytes() const
{
	uint64_t total = 0;
	for(const auto& [id, e] : cacheEntries(cache_dir))
		total += e.bytes;
	return total;
}

void NetworkSceneCache::trim(uint32_t keep_id)
{
	std::map<uint32_t, CacheEntry> entries = cacheEntries(cache_dir);
	uint64_t total = 0;
	std::vector<std::pair<std::filesystem::file_time_type, uint32_t>> by_age;
	for(const auto& [id, e] : entries)
	{
		total += e.bytes;
		// The kept scene still counts towards the total, so the cache can stay over the limit when
		// that scene alone exceeds it.
		if(id != keep_id)
			by_age.emplace_back(e.last_use, id);
	}
	std::sort(by_age.begin(), by_age.end());
	// Goes from the oldest to the newest. With a limit of 10, a kept scene of 4 and others of 6
	// (oldest) and 5, the total is 15; removing the 6 leaves 9, so the 5 stays.
	for(const auto& [time, id] : by_age)
	{
		if(total <= max_total_bytes)
			break;
		for(const std::filesystem::path& path : entries[id].paths)
		{
			std::error_code ec;
			std::filesystem::remove_all(path, ec);
		}
		total -= entries[id].bytes;
	}
}

std::string NetworkSceneCache::packedPath(uint32_t scene_id) const
{
	return FileUtils::join(cache_dir, toString(scene_id) + ".ptvs");
}

std::string NetworkSceneCache::unpackFolder(uint32_t scene_id) const
{
	return FileUtils::join(cache_dir, toString(scene_id));
}

std::string NetworkSceneCache::sceneFile(uint32_t scene_id) const
{
	return FileUtils::join(unpackFolder(scene_id), "scene.tvs");
}

bool NetworkSceneCache::isPresent(uint32_t scene_id) const
{
	return FileUtils::fileExists(sceneFile(scene_id));
}

void NetworkSceneCache::receivePackedScene(MySocket& socket, uint32_t scene_id, uint64_t byte_count,
                                           SocketShouldAbortCallback* abort, FractionListener* progress)
{
	// Checked before the file is opened, so an oversized announcement costs no disk space.
	if(byte_count > MAX_PACKED_SCENE_BYTES)
		throw TavrinDriverExcep("Packed scene of " + toString(byte_count) +
		                        " B from master is larger than the limit of " + toString(MAX_PACKED_SCENE_BYTES) +
		                        " B.");

	const std::string temp_path = packedPath(scene_id) + "_temp";
	// Declared before the file handle, so on a failure the file is closed first and then removed.
	RemoveOnFailure cleanup(temp_path);
	std::unique_ptr<FILE, int (*)(FILE*)> file(FileUtils::openFile(temp_path, "wb"), &std::fclose);
	if(!file)
		throw TavrinDriverExcep("Could not open '" + temp_path + "' for writing.");

	// A scene of 600000 bytes arrives in pieces of 262144, 262144 and 75712 bytes. For 0 bytes the
	// buffer is empty and the loop does not run.
	std::vector<unsigned char> buffer((size_t)std::min<uint64_t>(byte_count, TRANSFER_CHUNK_BYTES));
	uLong crc = crc32(0L, Z_NULL, 0);
	uint64_t remaining = byte_count;
	while(remaining > 0)
	{
		const size_t n = (size_t)std::min<uint64_t>(remaining, buffer.size());
		socket.readTo(buffer.data(), n, progress, abort);
		crc = crc32(crc, buffer.data(), (uInt)n);
		if(std::fwrite(buffer.data(), 1, n, file.get()) != n)
			throw TavrinDriverExcep("Write to '" + temp_path + "' failed.");
		remaining -= n;
	}
	// release keeps the smart pointer from closing the file a second time. The result is checked
	// because buffered data may fail to reach the disk only at this point.
	if(std::fclose(file.release()) != 0)
		throw TavrinDriverExcep("Write to '" + temp_path + "' failed.");

	// The check comes before the move, so an archive gets its final name only when its content
	// matches its id.
	if((uint32_t)crc != scene_id)
		throw TavrinDriverExcep("Packed scene from master has CRC-32 " + toString((uint32_t)crc) +
		                        ", which does not match its scene id " + toString(scene_id) + ".");
	try
	{
		FileUtils::moveFile(temp_path, packedPath(scene_id));
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		throw TavrinDriverExcep(e.what());
	}
	cleanup.release();
}

void NetworkSceneCache::unpack(uint32_t scene_id, const Unpacker& unpacker)
{
	const std::string temp_folder = unpackFolder(scene_id) + "_temp";
	const std::string folder = unpackFolder(scene_id);
	std::error_code ec;
	std::filesystem::remove_all(temp_folder, ec); // left by an interrupted earlier run
	RemoveOnFailure cleanup(temp_folder);
	// From here until release, a failure costs the archive too, so the scene has to be received
	// again.
	RemoveOnFailure cleanup_archive(packedPath(scene_id)); // an archive that fails is not kept
	try
	{
		FileUtils::createDir(temp_folder);
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		throw TavrinDriverExcep(e.what());
	}
	// Calling an empty std::function would throw std::bad_function_call, which is not the
	// exception type callers are promised.
	if(!unpacker)
		throw TavrinDriverExcep("Scene unpacking is not available in this build.");
	try
	{
		unpacker(packedPath(scene_id), temp_folder);
	}
	catch(const Tavrin::Exception& e)
	{
		throw TavrinDriverExcep(e.what());
	}
	if(!FileUtils::fileExists(FileUtils::join(temp_folder, "scene.tvs")))
		throw TavrinDriverExcep("The packed scene '" + packedPath(scene_id) + "' holds no 'scene.tvs'.");

	// A folder without scene.tvs is what an interrupted unpack of an older build left.
	std::filesystem::remove_all(folder, ec);
	// A folder cannot be renamed onto one that still has contents, hence the removal above. rename
	// sets ec anew, so a failed removal shows up here.
	std::filesystem::rename(temp_folder, folder, ec);
	if(ec)
		throw TavrinDriverExcep("Failed to move '" + temp_folder + "' to '" + folder + "': " + ec.message());
	cleanup.release();
	cleanup_archive.release();
	// touch works on the final names, so it has to follow the rename. trim comes last so that the
	// new scene counts in the total.
	touch(scene_id);
	trim(scene_id);
}
