#include "utils/TavrinXMLDoc.h"

#include "utils/FileUtils.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// TinyXML parses each element level with a recursive call: a document nested deep enough overflows the
// stack. No scene comes near this depth.
constexpr int max_nesting_depth = 1000;

// TinyXML's tree takes several times the file's size: a bigger file is refused before it is read.
constexpr uint64_t max_file_size = (uint64_t)256 << 20;

// Whether the start of a file can begin an XML document: after an optional UTF-8 byte order mark and
// white space, a '<'. An empty or all-blank start proves nothing and passes (TinyXML reports it).
bool startsLikeXML(const unsigned char* data, size_t n)
{
	size_t i = 0;
	if(n >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
		i = 3;
	while(i < n && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
		++i;
	return i == n || data[i] == '<';
}

// Finds the first element opened deeper than max_nesting_depth, skipping comments, CDATA sections,
// declarations, processing instructions and quoted attribute values. Returns false with its line and
// column (from 1) when there is one.
bool nestingWithinLimit(const std::string& text, int& line_out, int& column_out)
{
	int depth = 0, line = 1;
	size_t line_start = 0;
	const size_t n = text.size();
	// Moves i to just past the end marker (or to the end of the text), counting lines.
	const auto skipPast = [&](size_t& i, const char* marker)
	{
		const size_t end = text.find(marker, i);
		const size_t stop = end == std::string::npos ? n : end + std::strlen(marker);
		for(; i < stop; ++i)
			if(text[i] == '\n')
			{
				++line;
				line_start = i + 1;
			}
	};
	for(size_t i = 0; i < n;)
	{
		if(text[i] == '\n')
		{
			++line;
			line_start = ++i;
			continue;
		}
		if(text[i] != '<')
		{
			++i;
			continue;
		}
		if(text.compare(i, 4, "<!--") == 0)
			skipPast(i, "-->");
		else if(text.compare(i, 9, "<![CDATA[") == 0)
			skipPast(i, "]]>");
		else if(text.compare(i, 2, "<?") == 0)
			skipPast(i, "?>");
		else if(text.compare(i, 2, "<!") == 0)
			skipPast(i, ">");
		else if(text.compare(i, 2, "</") == 0)
		{
			depth = std::max(0, depth - 1);
			skipPast(i, ">");
		}
		else
		{
			if(++depth > max_nesting_depth)
			{
				line_out = line;
				column_out = (int)(i - line_start) + 1;
				return false;
			}
			// The start tag, up to its '>' outside quotes; "/>" closes the element at once.
			char quote = 0, last = 0;
			for(++i; i < n; ++i)
			{
				const char c = text[i];
				if(c == '\n')
				{
					++line;
					line_start = i + 1;
				}
				if(quote)
				{
					if(c == quote)
						quote = 0;
				}
				else if(c == '"' || c == '\'')
					quote = c;
				else if(c == '>')
					break;
				last = c;
			}
			if(last == '/')
				--depth;
			++i;
		}
	}
	return true;
}

} // namespace

TavrinXMLDoc::TavrinXMLDoc(const std::string& path_)
    : file(nullptr)
    , path(path_)
{
	file = FileUtils::openFile(path, "rb");
	// TinyXML sizes its buffer by seeking, which only works on a regular file (a folder gives a huge size).
	struct stat st;
	if(file && (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)))
	{
		std::fclose(file);
		file = nullptr;
	}
	if(!file)
		throw TavrinXMLDocExcep("Failed to open file '" + path + "'.");

	// The signature and the size are checked before the file is read whole.
	unsigned char head[64];
	const size_t head_size = std::fread(head, 1, sizeof(head), file);
	const auto refuse = [this](const std::string& message)
	{
		std::fclose(file);
		file = nullptr;
		throw TavrinXMLDocExcep("failed to load XML doc from path '" + path + "': " + message);
	};
	if(!startsLikeXML(head, head_size))
		refuse("it is not an XML file (it does not begin with '<').");
	if((uint64_t)st.st_size > max_file_size)
		refuse("the file is larger than the limit of " + toString((unsigned long)(max_file_size >> 20)) + " MiB (" +
		       toString((unsigned long)st.st_size) + " bytes).");

	// The document is checked as a whole before TinyXML reads it again from the start.
	std::string text;
	bool read = false;
	try
	{
		text.resize((size_t)st.st_size);
		read = std::fseek(file, 0, SEEK_SET) == 0 && std::fread(text.data(), 1, text.size(), file) == text.size();
	}
	catch(const std::bad_alloc&)
	{
		refuse("out of memory reading the file.");
	}
	int line = 0, column = 0;
	if(!read || std::fseek(file, 0, SEEK_SET) != 0)
	{
		std::fclose(file);
		file = nullptr;
		throw TavrinXMLDocExcep("Failed to open file '" + path + "'.");
	}
	if(!nestingWithinLimit(text, line, column))
	{
		std::fclose(file);
		file = nullptr;
		throw TavrinXMLDocExcep("failed to load XML doc from path '" + path + "': elements are nested more than " +
		                        intToString(max_nesting_depth) + " levels deep.  (Line " + intToString(line) +
		                        ", column " + intToString(column) + ".)");
	}

	bool loaded = false;
	try
	{
		text = std::string();
		loaded = doc.LoadFile(file);
	}
	catch(const std::bad_alloc&)
	{
		doc.Clear();
		refuse("out of memory reading the file.");
	}
	if(!loaded)
	{
		std::fclose(file);
		file = nullptr;
		if(doc.ErrorId() == TiXmlBase::TIXML_ERROR_OPENING_FILE)
			throw TavrinXMLDocExcep("Failed to open XML doc from path '" + path + "': " + doc.ErrorDesc());
		throw TavrinXMLDocExcep("failed to load XML doc from path '" + path + "': " + doc.ErrorDesc() + "  (Line " +
		                        intToString(doc.ErrorRow()) + ", column " + intToString(doc.ErrorCol()) + ".)");
	}
	// Readers name the file an element came from through its document.
	doc.SetValue(path);
}

TavrinXMLDoc::~TavrinXMLDoc()
{
	if(file)
		std::fclose(file);
}

namespace
{

// The file that a save replaces: the target of a symbolic link, so that the link itself stays.
std::string resolveSaveTarget(const std::string& path)
{
	struct stat st;
	if(lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
	{
		char* real = realpath(path.c_str(), nullptr);
		if(real)
		{
			std::string s(real);
			std::free(real);
			return s;
		}
	}
	return path;
}

// Creates a new, empty file beside target with a name nobody else uses. Returns null when none can be made.
FILE* createTempBeside(const std::string& target, std::string& temp_path_out)
{
	// The folder part of the OS path, keeping its '/' (so "/name" stays in the root).
	const size_t slash = target.rfind('/');
	const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
	const std::string base = dir + "." + target.substr(dir.size()) + ".tmp" + toString((unsigned int)getpid()) + "_";
	static std::atomic<unsigned int> counter{0};
	for(int attempt = 0; attempt < 100; ++attempt)
	{
		temp_path_out = base + toString(counter.fetch_add(1, std::memory_order_relaxed));
		const int fd = open(temp_path_out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		if(fd >= 0)
		{
			// Keep the permissions of the file being replaced.
			struct stat st;
			if(stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
				(void)fchmod(fd, st.st_mode & 07777);
			FILE* f = fdopen(fd, "wb");
			if(!f)
			{
				close(fd);
				unlink(temp_path_out.c_str());
			}
			return f;
		}
		if(errno != EEXIST)
			return nullptr;
	}
	return nullptr;
}

} // namespace

void TavrinXMLDoc::saveDoc(const std::string& save_path)
{
	const std::string target = resolveSaveTarget(save_path);
	std::string temp_path;
	FILE* f = createTempBeside(target, temp_path);
	if(!f)
		throw TavrinXMLDocExcep("Failed to open file '" + save_path + "' for writing.");

	// TinyXML reports a failed write through ferror only; errors of buffered data show at fflush and fclose.
	const bool written = doc.SaveFile(f) && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
	const int write_errno = errno;
	const bool closed = std::fclose(f) == 0;
	const int close_errno = errno;
	if(!written || !closed)
	{
		unlink(temp_path.c_str());
		const std::string desc = doc.Error() ? std::string(doc.ErrorDesc())
		                                     : std::string(std::strerror(!written ? write_errno : close_errno));
		throw TavrinXMLDocExcep("Failed to save XML document to '" + save_path + "': " + desc);
	}

	try
	{
		FileUtils::moveFile(temp_path, target);
	}
	catch(FileUtils::FileUtilsExcep& e)
	{
		unlink(temp_path.c_str());
		throw TavrinXMLDocExcep("Failed to save XML document to '" + save_path + "': " + e.what());
	}
}

TiXmlElement* TavrinXMLDoc::getRootElement(const std::string& name)
{
	TiXmlElement* root = doc.FirstChildElement(name);
	if(!root)
		throw TavrinXMLDocExcep("Could not find root '" + name + "' element in file '" + path + "'.");
	return root;
}
