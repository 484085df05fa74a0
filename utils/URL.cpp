/*
 * Splits a web address at its first slash or backslash, then finds file names and parent
 * directories by cutting the file part at its last one. Both constructors leave the file part
 * starting with a separator, so those later searches find one.
 */
#include "utils/URL.h"

#include "utils/StringUtils.h"

namespace
{

const char* const SEPARATORS = "/\\";

} // namespace

URL::URL(const std::string& url)
{
	std::string text = url;
	if(text.size() >= 7 && text.compare(0, 7, "http://") == 0)
		text = text.substr(7);

	const int p = getFirstSlashPos(text);
	if(p < 0)
	{
		host = text;
		file = "/";
	}
	else
	{
		host = text.substr(0, p);
		file = text.substr(p);
	}
}

URL::URL(const std::string& host_, const std::string& file_)
    : host(host_)
    , file(file_)
{
	if(!hasPrefix(file, "/") && !hasPrefix(file, "\\"))
		file = "/" + file;
}

std::string URL::getNoDirFilename() const
{
	const size_t p = file.find_last_of(SEPARATORS);
	return p == std::string::npos ? file : file.substr(p + 1);
}

URL URL::getDir() const
{
	const size_t p = file.find_last_of(SEPARATORS);
	if(p == std::string::npos)
		return *this;
	return URL(host, file.substr(0, p + 1));
}

URL URL::getOneDirUp() const
{
	const URL d = getDir();
	if(d.file.size() == 1)
		return d;
	// Without its closing separator the directory reads as a file, so the next cut removes one
	// level: "/x/y/" becomes "/x/y", then "/x/".
	const URL up(d.host + d.file.substr(0, d.file.size() - 1));
	const size_t p = up.file.find_last_of(SEPARATORS);
	if(p == std::string::npos)
		return d;
	return URL(up.host, up.file.substr(0, p + 1));
}

bool URL::hasAnyFileTypeExtension() const
{
	return file.find('.') != std::string::npos;
}

int URL::getFirstSlashPos(const std::string& s)
{
	const size_t p = s.find_first_of(SEPARATORS);
	return p == std::string::npos ? -1 : (int)p;
}

bool URL::beginsWithSlash(std::string s)
{
	return !s.empty() && (s[0] == '/' || s[0] == '\\');
}
