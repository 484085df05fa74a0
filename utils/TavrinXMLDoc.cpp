#include "utils/TavrinXMLDoc.h"

#include "utils/FileUtils.h"
#include "utils/StopQuery.h"
#include "utils/StringUtils.h"
#include "utils/XmlTextScan.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// TinyXML parses each element level with a recursive call: a document nested deep enough overflows the
// stack. No scene comes near this depth.
constexpr int max_nesting_depth = 1000;

// TinyXML compares each new attribute of an element with every earlier one; no element of the system's files
// has more than a few.
constexpr int max_attributes = 32;

// TinyXML's tree takes several times the file's size: a bigger file is refused before it is read.
constexpr uint64_t max_file_size = (uint64_t)256 << 20;

// TinyXML steps over a UTF-8 sequence by the length its first byte gives, also where the text ends sooner: zero
// bytes after the text, as many as a sequence may be long, keep every such step within the text's memory and stop it
// there.
constexpr size_t end_padding = 8;

// How often the wait for a parse looks at the stop query, in milliseconds.
constexpr int stop_check_ms = 20;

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

// The text TinyXML parses when it loads a file: every line end ("\r\n", "\r", "\n") made '\n', the text ending
// at its first zero byte.
void normaliseLineEnds(std::string& text)
{
	size_t out = 0;
	for(size_t in = 0; in < text.size() && text[in] != 0; ++in)
	{
		if(text[in] == '\r')
		{
			text[out++] = '\n';
			if(in + 1 < text.size() && text[in + 1] == '\n')
				++in;
		}
		else
			text[out++] = text[in];
	}
	text.resize(out);
}

// The text with "&#10;" before each of the given line ends: TinyXML keeps a character reference where it makes
// the white space around it one blank, and the line end itself keeps the lines where they were.
std::string withKeptLineEnds(const std::string& text, const std::vector<size_t>& line_ends)
{
	static const char reference[] = "&#10;";
	std::string out;
	out.reserve(text.size() + line_ends.size() * (sizeof(reference) - 1));
	size_t from = 0;
	for(const size_t at : line_ends)
	{
		out.append(text, from, at - from);
		out += reference;
		from = at;
	}
	out.append(text, from, std::string::npos);
	return out;
}

// A parse that may outlive the document that asked for it: the text, the tree it fills and whether it ended.
struct ParseJob
{
	std::string text;
	std::shared_ptr<TiXmlDocument> doc;
	std::mutex mutex;
	std::condition_variable ended_condition;
	bool ended = false;
	bool out_of_memory = false;

	void run()
	{
		bool failed = false;
		try
		{
			doc->Parse(text.c_str());
		}
		catch(const std::bad_alloc&)
		{
			doc->Clear();
			failed = true;
		}
		text = std::string();
		{
			const std::lock_guard<std::mutex> lock(mutex);
			ended = true;
			out_of_memory = failed;
		}
		ended_condition.notify_all();
	}
};

// Parses text into doc; false when memory ran out. With a stop query the parse runs on a thread of its own,
// and a stop throws StopRequested while it goes on.
bool parseDocument(std::string& text, const std::shared_ptr<TiXmlDocument>& doc, const StopQuery* stop)
{
	const auto job = std::make_shared<ParseJob>();
	job->text = std::move(text);
	job->text.append(end_padding, '\0');
	job->doc = doc;
	bool threaded = false;
	if(stop)
	{
		try
		{
			std::thread([job] { job->run(); }).detach();
			threaded = true;
		}
		catch(const std::system_error&)
		{
		}
	}
	if(!threaded)
	{
		job->run();
		return !job->out_of_memory;
	}
	std::unique_lock<std::mutex> lock(job->mutex);
	while(!job->ended)
	{
		job->ended_condition.wait_for(lock, std::chrono::milliseconds(stop_check_ms));
		if(!job->ended && stop->stopRequested())
			throw StopRequested();
	}
	return !job->out_of_memory;
}

} // namespace

TavrinXMLDoc::TavrinXMLDoc(const std::string& path_, const StopQuery* stop)
    : file(nullptr)
    , storage(std::make_shared<TiXmlDocument>())
    , doc(*storage)
    , path(path_)
{
	file = FileUtils::openFile(path, "rb");
	// A folder or a device gives no size to read by.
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
	if(!read)
	{
		std::fclose(file);
		file = nullptr;
		throw TavrinXMLDocExcep("Failed to open file '" + path + "'.");
	}

	bool parsed = false;
	try
	{
		normaliseLineEnds(text);
		const XmlTextScan scan = XmlTextScan::scan(text, max_nesting_depth, max_attributes, stop);
		if(!scan.problem.empty())
			refuse(scan.problem + ".  (Line " + intToString(scan.line) + ", column " + intToString(scan.column) + ".)");
		if(!scan.shader_line_ends.empty())
			text = withKeptLineEnds(text, scan.shader_line_ends);
		parsed = parseDocument(text, storage, stop);
	}
	catch(const std::bad_alloc&)
	{
		doc.Clear();
		refuse("out of memory reading the file.");
	}
	catch(const StopRequested&)
	{
		std::fclose(file);
		file = nullptr;
		throw;
	}
	if(!parsed)
		refuse("out of memory reading the file.");
	if(doc.Error())
	{
		std::fclose(file);
		file = nullptr;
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
