#include "scene/TavrinScenePacker.h"

#include "utils/ConPrint.h"
#include "utils/FileUtils.h"
#include "utils/StringUtils.h"
#include "utils/TavrinXMLDoc.h"
#include "utils/TinyXmlWrapper.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace
{

const char* const temp_file_name = "scene_tvs_temp.tvs";

// Parents whose "path" child names a file that is packed.
const char* const packed_parents[] = {"albedo_texture",   "texture",     "bump_map",     "exponent_map", "blend_map",
                                      "displacement_map", "ies_profile", "obstacle_map", "image",        "external",
                                      "latlong",          "spherical",   "measured"};

bool isPackedParent(const std::string& name)
{
	for(const char* p : packed_parents)
		if(name == p)
			return true;
	return false;
}

// One file already stored in the archive, keyed by its joined source path.
struct PackedFile
{
	std::string source_path;
	std::string packed_name;

	bool operator<(const PackedFile& other) const { return source_path < other.source_path; }
};

// The state of one packScene run.
struct PackRun
{
	zipFile zip = nullptr;
	std::set<PackedFile> packed_files;
	int include_counter = 0;
	std::set<std::string> used_names;       // every entry name given out, the top entry's included
	std::vector<std::string> include_stack; // normalised paths of the files being rewritten
	std::string temp_folder;
	bool is_scene = true;
};

voidpf ZCALLBACK tavrin_fopen_file_func(voidpf /*opaque*/, const char* filename, int mode)
{
	const char* mode_fopen = nullptr;
	if((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
		mode_fopen = "rb";
	else if(mode & ZLIB_FILEFUNC_MODE_EXISTING)
		mode_fopen = "r+b";
	else if(mode & ZLIB_FILEFUNC_MODE_CREATE)
		mode_fopen = "wb";
	if(!mode_fopen || !filename)
		return nullptr;
	return FileUtils::openFile(filename, mode_fopen);
}

zlib_filefunc_def fileFuncs()
{
	zlib_filefunc_def funcs;
	fill_fopen_filefunc(&funcs);
	funcs.zopen_file = tavrin_fopen_file_func;
	return funcs;
}

std::string normalisedPath(const std::string& path)
{
	std::error_code ec;
	const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
	return ec ? std::filesystem::path(path).lexically_normal().string() : p.string();
}

std::string packedName(int index, const std::string& filename)
{
	return "PACKED_" + toString((unsigned int)index) + "_" + filename;
}

void addFileToZip(PackRun& run, const std::string& source, const std::string& entry_name)
{
	conPrint("Packing '" + source + "'\n\tas '" + entry_name + "'...");
	std::vector<unsigned char> data;
	try
	{
		FileUtils::readEntireFile(source, data);
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		throw TavrinScenePackerExcep("FileUtilsExcep: " + e.what());
	}
	conPrint("\tSize: " + toString((unsigned long)data.size()) + " B");

	if(zipOpenNewFileInZip(run.zip, entry_name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
	                       Z_DEFAULT_COMPRESSION) != ZIP_OK)
		throw TavrinScenePackerExcep("Failed to open file in zip");
	size_t written = 0;
	while(written < data.size())
	{
		const unsigned int chunk = (unsigned int)std::min<size_t>(data.size() - written, 1u << 30);
		if(zipWriteInFileInZip(run.zip, data.data() + written, chunk) != ZIP_OK)
			throw TavrinScenePackerExcep("Failed to write data in zip");
		written += chunk;
	}
	if(zipCloseFileInZip(run.zip) != ZIP_OK)
		throw TavrinScenePackerExcep("Failed to close file in zip");
}

std::string copyResource(PackRun& run, const std::string& source, const std::string& candidate)
{
	const std::set<PackedFile>::const_iterator it = run.packed_files.find(PackedFile{source, ""});
	if(it != run.packed_files.end())
	{
		conPrint("'" + source + "' already processed.");
		return it->packed_name;
	}
	run.packed_files.insert(PackedFile{source, candidate});
	run.used_names.insert(candidate);
	addFileToZip(run, source, candidate);
	return candidate;
}

void replaceText(TiXmlElement& element, const std::string& text)
{
	element.Clear();
	element.LinkEndChild(new TiXmlText(text));
}

void packElement(PackRun& run, TiXmlElement& element, const std::string& folder)
{
	const std::string source = FileUtils::join(folder, TinyXmlWrapper::readCombinedChildText(element));
	const std::string filename = FileUtils::getFilename(source);
	int index = (int)run.packed_files.size();
	while(run.used_names.count(packedName(index, filename)))
		++index;
	replaceText(element, copyResource(run, source, packedName(index, filename)));
}

std::string processTVSFile(PackRun& run, const std::string& path, const std::string& top_entry_name, bool top_level);

void processElement(PackRun& run, TiXmlElement& element, const std::string& folder)
{
	const TiXmlElement* parent = element.Parent() ? element.Parent()->ToElement() : nullptr;
	if(parent)
	{
		const std::string name = element.ValueStr();
		if(name == "path" && isPackedParent(parent->ValueStr()))
			packElement(run, element, folder);
		else if(name == "pathname" && parent->ValueStr() == "include")
		{
			const std::string target = FileUtils::join(folder, TinyXmlWrapper::readCombinedChildText(element));
			conPrint("Processing included scene file: '" + target + "'...");
			replaceText(element, processTVSFile(run, target, "", false));
		}
	}
	for(TiXmlElement* child = element.FirstChildElement(); child; child = child->NextSiblingElement())
		processElement(run, *child, folder);
}

// Removes the path from the include stack when the file is done, or on the way out of a failure.
struct IncludeStackEntry
{
	IncludeStackEntry(std::vector<std::string>& stack_, const std::string& path)
	    : stack(stack_)
	{
		stack.push_back(path);
	}
	~IncludeStackEntry() { stack.pop_back(); }
	std::vector<std::string>& stack;
};

std::string processTVSFile(PackRun& run, const std::string& path, const std::string& top_entry_name, bool top_level)
{
	const std::string normalised = normalisedPath(path);
	for(const std::string& open : run.include_stack)
		if(open == normalised)
			throw TavrinScenePackerExcep("Include cycle detected at '" + path + "'.");
	const IncludeStackEntry stack_entry(run.include_stack, normalised);

	const std::string temp_path = FileUtils::join(run.temp_folder, temp_file_name);
	try
	{
		TavrinXMLDoc doc(path);
		TiXmlElement* root = doc.getRootElement(top_level && run.is_scene ? "scene" : "scenedata");
		processElement(run, *root, FileUtils::getDirectory(path));
		doc.saveDoc(temp_path);
	}
	catch(const TavrinXMLDocExcep& e)
	{
		throw TavrinScenePackerExcep(e.what());
	}
	catch(const TinyXMLWrapperExcep& e)
	{
		throw TavrinScenePackerExcep(e.what());
	}

	std::string entry_name = top_entry_name;
	if(!top_level)
	{
		const std::string filename = FileUtils::getFilename(path);
		while(run.used_names.count(packedName(run.include_counter, filename)))
			++run.include_counter;
		entry_name = packedName(run.include_counter, filename);
		++run.include_counter;
		run.used_names.insert(entry_name);
	}
	addFileToZip(run, temp_path, entry_name);
	try
	{
		FileUtils::deleteFile(temp_path);
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		conPrint("WARNING: FileUtilsExcep: " + e.what());
	}
	return entry_name;
}

void removeQuietly(const std::string& path)
{
	std::error_code ec;
	std::filesystem::remove(path, ec);
}

// Writes data to a temporary file beside target, then links it in place: an existing target is never replaced
// and no partly written target is left. Returns false when the target appeared meanwhile. The temporary name is
// short, so that any name the folder can hold can be written.
bool writeNewFile(const std::string& target, const std::vector<unsigned char>& data)
{
	std::string temp = FileUtils::join(FileUtils::getDirectory(target), ".unpack_XXXXXX");
	const int fd = ::mkstemp(temp.data());
	if(fd < 0)
		throw TavrinScenePackerExcep("Could not open '" + target + "' for writing.");
	bool ok = ::fchmod(fd, 0644) == 0;
	size_t written = 0;
	while(ok && written < data.size())
	{
		const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
		if(n < 0 && errno == EINTR)
			continue;
		ok = n > 0;
		if(ok)
			written += (size_t)n;
	}
	ok = (::close(fd) == 0) && ok;
	if(!ok)
	{
		::unlink(temp.c_str());
		throw TavrinScenePackerExcep("Write to '" + target + "' failed.");
	}
	const int link_result = ::link(temp.c_str(), target.c_str());
	const int link_errno = errno;
	::unlink(temp.c_str());
	if(link_result != 0)
	{
		if(link_errno == EEXIST)
			return false;
		throw TavrinScenePackerExcep("Could not move '" + temp + "' to '" + target + "': " + std::strerror(link_errno) +
		                             ".");
	}
	return true;
}

struct UnzCloser
{
	void operator()(void* f) const { unzClose(f); }
};

// The entry name as it will be joined to the target folder, or an empty string when it is unsafe.
std::string checkedEntryName(const std::string& raw)
{
	if(raw.find('\0') != std::string::npos)
		return "";
	const std::string name = FileUtils::toPlatformSlashes(raw);
	if(!FileUtils::isPathSafe(name))
		return "";
	size_t start = 0;
	while(start <= name.size())
	{
		size_t end = name.find('/', start);
		if(end == std::string::npos)
			end = name.size();
		if(name.compare(start, end - start, ".") == 0)
			return "";
		start = end + 1;
	}
	return name;
}

} // namespace

std::string TavrinScenePacker::topEntryName(const std::string& input_path, const std::string& output_path)
{
	std::string stem = FileUtils::getFilename(output_path);
	const size_t dot = stem.rfind('.');
	if(dot != std::string::npos)
		stem = stem.substr(0, dot + 1);
	return stem + (hasExtension(input_path, "tvm") ? "tvm" : "tvs");
}

void TavrinScenePacker::packScene(const std::string& scene_path, const std::string& output_path, bool is_scene)
{
	conPrint("Packing Tavrin scene '" + scene_path + "' to '" + output_path + "'...");

	zlib_filefunc_def funcs = fileFuncs();
	PackRun run;
	run.zip = zipOpen2(output_path.c_str(), APPEND_STATUS_CREATE, nullptr, &funcs);
	if(!run.zip)
		throw TavrinScenePackerExcep("Failed to create zip file at '" + output_path + "'.");
	run.temp_folder = FileUtils::getDirectory(output_path);
	run.is_scene = is_scene;
	const std::string top_entry = topEntryName(scene_path, output_path);
	run.used_names.insert(top_entry);

	try
	{
		processTVSFile(run, scene_path, top_entry, true);
	}
	catch(...)
	{
		zipClose(run.zip, nullptr);
		removeQuietly(output_path);
		removeQuietly(FileUtils::join(run.temp_folder, temp_file_name));
		throw;
	}
	if(zipClose(run.zip, nullptr) != ZIP_OK)
	{
		removeQuietly(output_path);
		throw TavrinScenePackerExcep("Failed to close zip file.");
	}
	conPrint("Successfully packed Tavrin scene '" + scene_path + "' to '" + output_path + "'.");
}

uint64_t TavrinScenePacker::unpackedSizeLimit(uint64_t archive_bytes)
{
	const uint64_t relative =
	    archive_bytes > MAX_UNPACKED_BYTES / UNPACK_RATIO ? MAX_UNPACKED_BYTES : archive_bytes * UNPACK_RATIO;
	return std::min(MAX_UNPACKED_BYTES, std::max(MIN_UNPACK_ALLOWANCE, relative));
}

uint64_t TavrinScenePacker::unpackedSizeLimitOf(const std::string& archive_path)
{
	std::error_code ec;
	const uintmax_t archive_bytes = std::filesystem::file_size(archive_path, ec);
	return unpackedSizeLimit(ec ? 0 : (uint64_t)archive_bytes);
}

namespace
{

// What one unpacking wrote, removed again when it fails: files newest first, then the folders it created,
// deepest first (a folder that is not empty stays).
struct UnpackUndo
{
	std::vector<std::string> files, folders;
	bool done = false;

	// Notes the folders on the way to target that do not exist yet; createDirsForPath makes them next.
	void noteMissingFolders(const std::string& target)
	{
		std::string dir = FileUtils::getDirectory(target);
		std::vector<std::string> missing;
		while(!dir.empty() && !FileUtils::fileExists(dir))
		{
			missing.push_back(dir);
			dir = FileUtils::getDirectory(dir);
		}
		folders.insert(folders.end(), missing.rbegin(), missing.rend());
	}

	~UnpackUndo()
	{
		if(done)
			return;
		for(auto f = files.rbegin(); f != files.rend(); ++f)
			std::remove(f->c_str());
		for(auto d = folders.rbegin(); d != folders.rend(); ++d)
			rmdir(d->c_str());
	}
};

} // namespace

void TavrinScenePacker::unpack(const std::string& a, const std::string& target_folder, uint64_t max_total_bytes)
{
	zlib_filefunc_def funcs = fileFuncs();
	std::unique_ptr<void, UnzCloser> zip(unzOpen2(a.c_str(), &funcs));
	if(!zip)
		throw TavrinScenePackerExcep("Failed to open zip file at '" + a + "'.");

	// The declared sizes, from the central directory, before anything is written.
	uint64_t total_declared = 0;
	for(int r = unzGoToFirstFile(zip.get()); r == UNZ_OK; r = unzGoToNextFile(zip.get()))
	{
		unz_file_info info;
		if(unzGetCurrentFileInfo(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
			throw TavrinScenePackerExcep("Failed to get file info in '" + a + "'.");
		if((uint64_t)info.uncompressed_size > max_total_bytes - total_declared)
			throw TavrinScenePackerExcep("The files in '" + a + "' exceed the limit of " + toString(max_total_bytes) +
			                             " B unpacked.");
		total_declared += info.uncompressed_size;
	}

	if(unzGoToFirstFile(zip.get()) != UNZ_OK)
		throw TavrinScenePackerExcep("Failed to go to first file in zip file '" + a + "'.");

	std::vector<char> name_buf(max_name_length);
	std::vector<unsigned char> data;
	UnpackUndo undo;
	for(;;)
	{
		unz_file_info info;
		if(unzGetCurrentFileInfo(zip.get(), &info, name_buf.data(), (uLong)name_buf.size(), nullptr, 0, nullptr, 0) !=
		   UNZ_OK)
			throw TavrinScenePackerExcep("Failed to get file info in '" + a + "'.");
		if(info.size_filename >= max_name_length)
			throw TavrinScenePackerExcep("Invalid path '" + std::string(name_buf.data(), max_name_length - 1) +
			                             "...' in '" + a + "'.");
		const std::string raw_name(name_buf.data(), info.size_filename);
		const std::string name = checkedEntryName(raw_name);
		if(name.empty())
			throw TavrinScenePackerExcep("Invalid path '" + raw_name + "' in '" + a + "'.");
		const bool folder_entry = name.back() == '/';
		if(!folder_entry)
		{
			if(info.uncompressed_size > max_entry_size)
				throw TavrinScenePackerExcep("File too large in '" + a + "'.");
			if(unzOpenCurrentFile(zip.get()) != UNZ_OK)
				throw TavrinScenePackerExcep("Failed to go to open file in '" + a + "'.");
			// The buffer grows with the data read: the declared size only bounds it, so a small archive that
			// declares a large entry costs no memory.
			const size_t declared = info.uncompressed_size;
			data.clear();
			while(data.size() < declared)
			{
				const size_t read = data.size();
				const size_t chunk = std::min<size_t>(declared - read, 1u << 20);
				data.resize(read + chunk);
				const int n = unzReadCurrentFile(zip.get(), data.data() + read, (unsigned int)chunk);
				data.resize(read + (size_t)std::max(n, 0));
				if(n <= 0)
					break;
			}
			if(data.size() != declared)
				throw TavrinScenePackerExcep("Failed to go read file data in '" + a + "'.");
			const uLong crc = crc32(crc32(0L, Z_NULL, 0), data.data(), (uInt)data.size());
			if(crc != info.crc)
				throw TavrinScenePackerExcep("CRC mismatch for '" + name + "' in '" + a + "'.");
			if(unzCloseCurrentFile(zip.get()) != UNZ_OK)
				throw TavrinScenePackerExcep("Failed to go to close file in '" + a + "'.");

			const std::string target = FileUtils::join(target_folder, name);
			try
			{
				undo.noteMissingFolders(target);
				FileUtils::createDirsForPath(target);
			}
			catch(const FileUtils::FileUtilsExcep& e)
			{
				throw TavrinScenePackerExcep(e.what());
			}
			if(FileUtils::fileExists(target) || !writeNewFile(target, data))
				conPrint("Skipping writing file '" + target + "', file already exists.");
			else
			{
				undo.files.push_back(target);
				conPrint("Written '" + target + "'. (" + toString((unsigned long)data.size()) + " B)");
			}
		}

		const int next = unzGoToNextFile(zip.get());
		if(next == UNZ_END_OF_LIST_OF_FILE)
			break;
		if(next != UNZ_OK)
			throw TavrinScenePackerExcep("Failed to go to next file in zip file '" + a + "'.");
	}
	if(unzClose(zip.release()) != UNZ_OK)
		throw TavrinScenePackerExcep("Failed to close zip file '" + a + "'.");
	undo.done = true;
	conPrint("Done.");
}
