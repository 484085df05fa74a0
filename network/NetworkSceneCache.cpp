#include "network/NetworkSceneCache.h"

#include "render/TavrinDriverExcep.h"
#include "utils/Exception.h"
#include "utils/FileUtils.h"
#include "utils/MySocket.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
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

} // namespace

NetworkSceneCache::NetworkSceneCache(const std::string& appdata_dir)
    : cache_dir(FileUtils::join(appdata_dir, "cache/network_cache"))
{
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
	if(byte_count > MAX_PACKED_SCENE_BYTES)
		throw TavrinDriverExcep("Packed scene of " + toString(byte_count) +
		                        " B from master is larger than the limit of " + toString(MAX_PACKED_SCENE_BYTES) +
		                        " B.");

	const std::string temp_path = packedPath(scene_id) + "_temp";
	RemoveOnFailure cleanup(temp_path);
	std::unique_ptr<FILE, int (*)(FILE*)> file(FileUtils::openFile(temp_path, "wb"), &std::fclose);
	if(!file)
		throw TavrinDriverExcep("Could not open '" + temp_path + "' for writing.");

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
	if(std::fclose(file.release()) != 0)
		throw TavrinDriverExcep("Write to '" + temp_path + "' failed.");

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
	RemoveOnFailure cleanup_archive(packedPath(scene_id)); // an archive that fails is not kept
	try
	{
		FileUtils::createDir(temp_folder);
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		throw TavrinDriverExcep(e.what());
	}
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
	std::filesystem::rename(temp_folder, folder, ec);
	if(ec)
		throw TavrinDriverExcep("Failed to move '" + temp_folder + "' to '" + folder + "': " + ec.message());
	cleanup.release();
	cleanup_archive.release();
}
