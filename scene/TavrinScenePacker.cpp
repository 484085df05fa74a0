#include "scene/TavrinScenePacker.h"

#include "utils/ConPrint.h"
#include "utils/FileUtils.h"
#include "utils/OutputCheck.h"
#include "utils/StringUtils.h"
#include "utils/TavrinXMLDoc.h"
#include "utils/TempFileWrite.h"
#include "utils/TinyXmlWrapper.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// One entry of the archive being planned: a file stored byte for byte, or a rewritten XML file held in memory.
struct PlannedEntry
{
	std::string name;
	std::string source_path; // the file read (for a rewritten XML file, its original)
	bool in_memory = false;
	std::string text; // the rewritten XML file
};

// The state of one packScene run. The archive is planned first (every XML file read and rewritten, every
// resource named) and written only then, so the output can be checked against every input before anything
// is written.
struct PackRun
{
	std::vector<PlannedEntry> entries; // in archive order
	std::set<PackedFile> packed_files;
	int include_counter = 0;
	std::set<std::string> used_names;       // every entry name given out, the top entry's included
	std::vector<std::string> include_stack; // normalised paths of the files being rewritten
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

// The archive being written goes to the temporary file of a TempFileWrite (the opaque pointer), whatever name
// minizip asks for; closing only flushes it, the writer closes and renames it.
voidpf ZCALLBACK temp_fopen_file_func(voidpf opaque, const char* /*filename*/, int mode)
{
	if(!(mode & ZLIB_FILEFUNC_MODE_CREATE))
		return nullptr;
	return static_cast<TempFileWrite*>(opaque)->file();
}

int ZCALLBACK temp_fclose_file_func(voidpf /*opaque*/, voidpf stream)
{
	return std::fflush(static_cast<FILE*>(stream)) == 0 ? 0 : -1;
}

zlib_filefunc_def tempFileFuncs(TempFileWrite& out)
{
	zlib_filefunc_def funcs;
	fill_fopen_filefunc(&funcs);
	funcs.zopen_file = temp_fopen_file_func;
	funcs.zclose_file = temp_fclose_file_func;
	funcs.opaque = &out;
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

// The bytes of one file, streamed into the current entry of the archive in pieces (a file of any size costs
// one piece of memory).
void streamFileToZip(zipFile zip, const std::string& source)
{
	std::unique_ptr<FILE, int (*)(FILE*)> f(FileUtils::openFile(source, "rb"), &std::fclose);
	struct stat st;
	if(!f || fstat(fileno(f.get()), &st) != 0)
		throw TavrinScenePackerExcep("FileUtilsExcep: could not open '" + source + "' for reading.");
	conPrint("\tSize: " + toString((unsigned long long)st.st_size) + " B");
	std::vector<unsigned char> piece(1 << 20);
	uint64_t total = 0;
	for(;;)
	{
		const size_t n = std::fread(piece.data(), 1, piece.size(), f.get());
		if(n > 0 && zipWriteInFileInZip(zip, piece.data(), (unsigned int)n) != ZIP_OK)
			throw TavrinScenePackerExcep("Failed to write data in zip");
		total += n;
		if(n < piece.size())
			break;
	}
	if(std::ferror(f.get()))
		throw TavrinScenePackerExcep("FileUtilsExcep: could not read '" + source + "': " + systemErrorText(errno) +
		                             ".");
	if(total != (uint64_t)st.st_size)
		throw TavrinScenePackerExcep("'" + source + "' changed size while it was packed.");
}

void addEntryToZip(zipFile zip, const PlannedEntry& entry)
{
	conPrint("Packing '" + entry.source_path + "'\n\tas '" + entry.name + "'...");
	struct stat st;
	const bool large = !entry.in_memory && ::stat(entry.source_path.c_str(), &st) == 0 && st.st_size >= 0xffffffffll;
	if(zipOpenNewFileInZip64(zip, entry.name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
	                         Z_DEFAULT_COMPRESSION, large ? 1 : 0) != ZIP_OK)
		throw TavrinScenePackerExcep("Failed to open file in zip");
	if(entry.in_memory)
	{
		conPrint("\tSize: " + toString((unsigned long long)entry.text.size()) + " B");
		if(!entry.text.empty() &&
		   zipWriteInFileInZip(zip, entry.text.data(), (unsigned int)entry.text.size()) != ZIP_OK)
			throw TavrinScenePackerExcep("Failed to write data in zip");
	}
	else
		streamFileToZip(zip, entry.source_path);
	if(zipCloseFileInZip(zip) != ZIP_OK)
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
	PlannedEntry entry;
	entry.name = candidate;
	entry.source_path = source;
	run.entries.push_back(entry);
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

// The document as TinyXML saves it to a file.
std::string documentText(TavrinXMLDoc& doc, const std::string& path)
{
	char* buffer = nullptr;
	size_t size = 0;
	FILE* f = open_memstream(&buffer, &size);
	const bool saved = f && doc.doc.SaveFile(f);
	if(f)
		std::fclose(f);
	std::string text = saved ? std::string(buffer, size) : std::string();
	std::free(buffer);
	if(!saved)
		throw TavrinScenePackerExcep("Failed to save XML document '" + path + "'.");
	return text;
}

std::string processTVSFile(PackRun& run, const std::string& path, const std::string& top_entry_name, bool top_level)
{
	const std::string normalised = normalisedPath(path);
	for(const std::string& open : run.include_stack)
		if(open == normalised)
			throw TavrinScenePackerExcep("Include cycle detected at '" + path + "'.");
	const IncludeStackEntry stack_entry(run.include_stack, normalised);

	PlannedEntry entry;
	entry.source_path = path;
	entry.in_memory = true;
	try
	{
		TavrinXMLDoc doc(path);
		TiXmlElement* root = doc.getRootElement(top_level && run.is_scene ? "scene" : "scenedata");
		processElement(run, *root, FileUtils::getDirectory(path));
		entry.text = documentText(doc, path);
	}
	catch(const TavrinXMLDocExcep& e)
	{
		throw TavrinScenePackerExcep(e.what());
	}
	catch(const TinyXMLWrapperExcep& e)
	{
		throw TavrinScenePackerExcep(e.what());
	}

	entry.name = top_entry_name;
	if(!top_level)
	{
		const std::string filename = FileUtils::getFilename(path);
		while(run.used_names.count(packedName(run.include_counter, filename)))
			++run.include_counter;
		entry.name = packedName(run.include_counter, filename);
		++run.include_counter;
		run.used_names.insert(entry.name);
	}
	run.entries.push_back(entry);
	return entry.name;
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

	PackRun run;
	run.is_scene = is_scene;
	const std::string top_entry = topEntryName(scene_path, output_path);
	run.used_names.insert(top_entry);
	processTVSFile(run, scene_path, top_entry, true);

	// The archive must not replace a file it packs, nor anything but a regular file.
	OutputCheck check;
	check.protect(scene_path, is_scene ? "it is the scene file." : "it is the material file.");
	for(const PlannedEntry& entry : run.entries)
		if(entry.source_path != scene_path)
			check.protect(entry.source_path, "the scene reads it ('" + entry.source_path + "').");
	std::unique_ptr<TempFileWrite> out;
	try
	{
		check.check("archive", output_path);
		out = std::make_unique<TempFileWrite>(output_path);
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		throw TavrinScenePackerExcep(e.what());
	}

	zlib_filefunc_def funcs = tempFileFuncs(*out);
	zipFile zip = zipOpen2(output_path.c_str(), APPEND_STATUS_CREATE, nullptr, &funcs);
	if(!zip)
		throw TavrinScenePackerExcep("Failed to create zip file at '" + output_path + "'.");
	try
	{
		for(const PlannedEntry& entry : run.entries)
			addEntryToZip(zip, entry);
	}
	catch(...)
	{
		zipClose(zip, nullptr);
		throw;
	}
	if(zipClose(zip, nullptr) != ZIP_OK)
		throw TavrinScenePackerExcep("Failed to close zip file.");
	try
	{
		out->commit();
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		throw TavrinScenePackerExcep(e.what());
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

namespace
{

// The name of the current entry, checked (it must stay inside the target folder), and its information.
std::string currentEntryName(unzFile zip, std::vector<char>& name_buf, const std::string& a, unz_file_info& info)
{
	if(unzGetCurrentFileInfo(zip, &info, name_buf.data(), (uLong)name_buf.size(), nullptr, 0, nullptr, 0) != UNZ_OK)
		throw TavrinScenePackerExcep("Failed to get file info in '" + a + "'.");
	if(info.size_filename >= TavrinScenePacker::max_name_length)
		throw TavrinScenePackerExcep("Invalid path '" +
		                             std::string(name_buf.data(), TavrinScenePacker::max_name_length - 1) +
		                             "...' in '" + a + "'.");
	const std::string raw_name(name_buf.data(), info.size_filename);
	const std::string name = checkedEntryName(raw_name);
	if(name.empty())
		throw TavrinScenePackerExcep("Invalid path '" + raw_name + "' in '" + a + "'.");
	return name;
}

// Stored (0) and deflated (8) entries are read; anything else is refused by name.
void checkCompressionMethod(const unz_file_info& info, const std::string& name, const std::string& a)
{
	if(info.compression_method == 0 || info.compression_method == Z_DEFLATED)
		return;
	const char* method = info.compression_method == 12   ? "bzip2"
	                     : info.compression_method == 14 ? "LZMA"
	                     : info.compression_method == 9  ? "Deflate64"
	                     : info.compression_method == 93 ? "Zstandard"
	                     : info.compression_method == 95 ? "XZ"
	                                                     : "an unknown method";
	throw TavrinScenePackerExcep("The entry '" + name + "' of '" + a + "' is compressed with " + method +
	                             " (compression method " + toString((unsigned long)info.compression_method) +
	                             "), which is not supported: only stored and deflated entries are.");
}

// Whether the regular file at target holds exactly the bytes of the current entry, read in pieces.
bool entryEqualsFile(unzFile zip, const unz_file_info& info, const std::string& target, const std::string& name,
                     const std::string& a)
{
	struct stat st;
	if(::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
		throw TavrinScenePackerExcep("Refusing to unpack '" + a + "': '" + target + "', where the entry '" + name +
		                             "' goes, is not a regular file.");
	if((uint64_t)st.st_size != (uint64_t)info.uncompressed_size)
		return false;
	std::unique_ptr<FILE, int (*)(FILE*)> f(FileUtils::openFile(target, "rb"), &std::fclose);
	if(!f)
		throw TavrinScenePackerExcep("Could not open '" + target + "' for reading.");
	if(unzOpenCurrentFile(zip) != UNZ_OK)
		throw TavrinScenePackerExcep("Failed to go to open file in '" + a + "'.");
	std::vector<unsigned char> from_entry(1 << 16), from_file(1 << 16);
	bool equal = true;
	for(;;)
	{
		const int n = unzReadCurrentFile(zip, from_entry.data(), (unsigned int)from_entry.size());
		if(n < 0)
			throw TavrinScenePackerExcep("Failed to go read file data in '" + a + "'.");
		if(n == 0)
			break;
		if(std::fread(from_file.data(), 1, (size_t)n, f.get()) != (size_t)n ||
		   std::memcmp(from_entry.data(), from_file.data(), (size_t)n) != 0)
		{
			equal = false;
			break;
		}
	}
	const int closed = unzCloseCurrentFile(zip);
	if(equal && closed == UNZ_CRCERROR)
		throw TavrinScenePackerExcep("CRC mismatch for '" + name + "' in '" + a + "'.");
	return equal;
}

} // namespace

void TavrinScenePacker::unpack(const std::string& a, const std::string& target_folder, uint64_t max_total_bytes)
{
	zlib_filefunc_def funcs = fileFuncs();
	std::unique_ptr<void, UnzCloser> zip(unzOpen2(a.c_str(), &funcs));
	if(!zip)
		throw TavrinScenePackerExcep("Failed to open zip file at '" + a + "'.");

	// Every entry from the central directory before anything is written: its name, size and compression
	// method, and a file already at its place, which may stay only when it holds the entry's bytes.
	std::vector<char> name_buf(max_name_length);
	uint64_t total_declared = 0;
	std::vector<bool> already_there;
	std::set<std::string> names;
	for(int r = unzGoToFirstFile(zip.get()); r == UNZ_OK; r = unzGoToNextFile(zip.get()))
	{
		unz_file_info info;
		const std::string name = currentEntryName(zip.get(), name_buf, a, info);
		if(!names.insert(name).second)
			throw TavrinScenePackerExcep("The entry '" + name + "' stands twice in '" + a + "'.");
		if((uint64_t)info.uncompressed_size > max_total_bytes - total_declared)
			throw TavrinScenePackerExcep("The files in '" + a + "' exceed the limit of " + toString(max_total_bytes) +
			                             " B unpacked.");
		total_declared += info.uncompressed_size;
		const std::string target = FileUtils::join(target_folder, name);
		const bool exists = name.back() != '/' && FileUtils::fileExists(target);
		if(name.back() != '/')
		{
			if(info.uncompressed_size > max_entry_size)
				throw TavrinScenePackerExcep("File too large in '" + a + "'.");
			checkCompressionMethod(info, name, a);
			if(exists && !entryEqualsFile(zip.get(), info, target, name, a))
				throw TavrinScenePackerExcep("Refusing to unpack '" + a + "': '" + target +
				                             "' exists and holds other data than the entry '" + name + "'.");
		}
		already_there.push_back(exists);
	}

	if(unzGoToFirstFile(zip.get()) != UNZ_OK)
		throw TavrinScenePackerExcep("Failed to go to first file in zip file '" + a + "'.");

	std::vector<unsigned char> data;
	UnpackUndo undo;
	for(size_t index = 0;; ++index)
	{
		unz_file_info info;
		const std::string name = currentEntryName(zip.get(), name_buf, a, info);
		const std::string target = FileUtils::join(target_folder, name);
		if(index < already_there.size() && already_there[index])
			conPrint("Skipping writing file '" + target + "', file already exists.");
		else if(name.back() != '/')
		{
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

			try
			{
				undo.noteMissingFolders(target);
				FileUtils::createDirsForPath(target);
			}
			catch(const FileUtils::FileUtilsExcep& e)
			{
				throw TavrinScenePackerExcep(e.what());
			}
			// A file that appeared since the check is of unknown content: the unpacking does not go on over it.
			if(!writeNewFile(target, data))
				throw TavrinScenePackerExcep("Refusing to unpack '" + a + "': '" + target +
				                             "' appeared while the archive was unpacked.");
			undo.files.push_back(target);
			conPrint("Written '" + target + "'. (" + toString((unsigned long)data.size()) + " B)");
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
