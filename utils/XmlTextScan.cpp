#include "utils/XmlTextScan.h"

#include "utils/StopQuery.h"
#include "utils/StringUtils.h"

#include <cctype>
#include <cstring>

namespace
{

// How often the scan asks the stop query, in bytes.
constexpr size_t stop_check_bytes = (size_t)1 << 20;

enum class Encoding
{
	Unknown, // TinyXML reads byte by byte until a top-level declaration names an encoding
	Utf8,
	Legacy,
};

// The length TinyXML gives a UTF-8 sequence by its first byte.
size_t sequenceLength(unsigned char c)
{
	if(c >= 0xC2 && c <= 0xDF)
		return 2;
	if(c >= 0xE0 && c <= 0xEF)
		return 3;
	if(c >= 0xF0 && c <= 0xF4)
		return 4;
	return 1;
}

// TinyXML's character classes: every byte from 127 on counts as a letter.
bool isSpace(unsigned char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}
bool isLetter(unsigned char c)
{
	return c >= 127 || std::isalpha(c);
}
bool isNameChar(unsigned char c)
{
	return c >= 127 || std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':';
}

class Scanner
{
public:
	Scanner(std::string& text_, int max_depth_, int max_attributes_, const StopQuery* stop_)
	    : text(text_)
	    , n(text_.size())
	    , max_depth(max_depth_)
	    , max_attributes(max_attributes_)
	    , stop(stop_)
	{
	}

	XmlTextScan run()
	{
		if(n >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF)
			encoding = Encoding::Utf8;
		size_t next_stop_check = stop_check_bytes;
		while(i < n && result.problem.empty())
		{
			if(i >= next_stop_check)
			{
				StopQuery::check(stop);
				next_stop_check = i + stop_check_bytes;
			}
			if(text[i] != '<')
			{
				if(text[i] == '\n' && !open_shader.empty() && open_shader.back())
					result.shader_line_ends.push_back(i);
				character();
			}
			else if(startsWith("<!--", false))
				skipPast(4, "-->");
			else if(startsWith("<![CDATA[", false))
				skipPast(9, "]]>");
			else if(startsWith("<?xml", true))
				declaration(open_shader.empty());
			else if(startsWith("</", false))
			{
				if(!open_shader.empty())
					open_shader.pop_back();
				skipPast(2, ">");
			}
			else if(i + 1 < n && (isLetter(at(i + 1)) || text[i + 1] == '_'))
				startTag();
			else // any other "<!", "<?" or '<': a node TinyXML keeps unread up to its first '>'
				skipPast(1, ">");
		}
		return result;
	}

private:
	unsigned char at(size_t k) const { return (unsigned char)text[k]; }

	bool startsWith(const char* s, bool ignore_case) const
	{
		const size_t len = std::strlen(s);
		if(n - i < len)
			return false;
		for(size_t k = 0; k < len; ++k)
		{
			const unsigned char c = at(i + k);
			if(ignore_case ? std::tolower(c) != std::tolower((unsigned char)s[k]) : c != (unsigned char)s[k])
				return false;
		}
		return true;
	}

	void newLineAt(size_t k)
	{
		++line;
		line_start = k + 1;
	}

	// One character of text or of a quoted value, as TinyXML steps over it: in UTF-8 a whole sequence, and a first
	// byte whose continuation bytes are not all there is made '?'.
	void character()
	{
		const unsigned char c = at(i);
		if(c == '\n')
			newLineAt(i);
		if(encoding == Encoding::Utf8 && c >= 0xC2)
		{
			const size_t len = sequenceLength(c);
			bool whole = len <= n - i;
			for(size_t k = 1; whole && k < len; ++k)
				whole = (at(i + k) & 0xC0) == 0x80;
			if(whole)
			{
				i += len;
				return;
			}
			text[i] = '?';
		}
		++i;
	}

	// TinyXML's SkipWhiteSpace: blanks and line ends, and in UTF-8 the byte order marks it takes for blanks.
	void skipSpace()
	{
		while(i < n)
		{
			if(encoding == Encoding::Utf8 && n - i >= 3 && at(i) == 0xEF &&
			   ((at(i + 1) == 0xBB && at(i + 2) == 0xBF) || (at(i + 1) == 0xBF && (at(i + 2) & 0xFE) == 0xBE)))
			{
				i += 3;
				continue;
			}
			if(!isSpace(at(i)))
				return;
			if(text[i] == '\n')
				newLineAt(i);
			++i;
		}
	}

	// Past the marker, looked for from the end of the opening of `opening` bytes, or to the end; byte by byte, as
	// TinyXML reads comments, CDATA sections and the nodes it keeps unread.
	void skipPast(size_t opening, const char* marker)
	{
		const size_t end = text.find(marker, i + opening);
		const size_t stop_at = end == std::string::npos ? n : end + std::strlen(marker);
		for(; i < stop_at; ++i)
			if(text[i] == '\n')
				newLineAt(i);
	}

	// An attribute as TinyXML reads one: a name, '=', and a value in quotes or up to a blank, '/' or '>'. False where
	// TinyXML gives up on it.
	bool attribute(std::string* value_out)
	{
		if(!(isLetter(at(i)) || text[i] == '_'))
			return false;
		while(i < n && isNameChar(at(i)))
			++i;
		skipSpace();
		if(i >= n || text[i] != '=')
			return false;
		++i;
		skipSpace();
		if(i >= n)
			return false;
		const char quote = text[i];
		if(quote == '"' || quote == '\'')
		{
			const size_t begin = ++i;
			while(i < n && text[i] != quote)
				character();
			if(i >= n)
				return false;
			if(value_out)
				*value_out = text.substr(begin, i - begin);
			++i;
			return true;
		}
		const size_t begin = i;
		for(; i < n && !isSpace(at(i)) && text[i] != '/' && text[i] != '>'; ++i)
			if(text[i] == '"' || text[i] == '\'')
				return false;
		if(value_out)
			*value_out = text.substr(begin, i - begin);
		return true;
	}

	// A start tag: its name, attributes and end. Where TinyXML would give up inside it, the element still counts as
	// open, and the scan goes on from there.
	void startTag()
	{
		const size_t start = i, start_line_start = line_start;
		const int start_line = line;
		const auto refuse = [&](const std::string& problem)
		{
			result.problem = problem;
			result.line = start_line;
			result.column = (int)(start - start_line_start) + 1;
		};
		if((int)open_shader.size() >= max_depth)
			return refuse("elements are nested more than " + intToString(max_depth) + " levels deep");
		const size_t name_begin = ++i;
		while(i < n && isNameChar(at(i)))
			++i;
		const bool shader = text.compare(name_begin, i - name_begin, "shader") == 0;
		int attributes = 0;
		while(true)
		{
			skipSpace();
			if(i < n && text[i] == '/' && i + 1 < n && text[i + 1] == '>')
			{
				i += 2;
				return;
			}
			if(i < n && text[i] == '>')
			{
				++i;
				break;
			}
			if(i >= n || text[i] == '/')
				break;
			if(++attributes > max_attributes)
				return refuse("an element has more than " + intToString(max_attributes) + " attributes");
			if(!attribute(nullptr))
				break;
		}
		open_shader.push_back(shader);
	}

	// An XML declaration as TinyXML reads one: up to the first '>' outside the values of its version, encoding and
	// standalone attributes. At the top level, while the encoding is not known, its encoding sets it.
	void declaration(bool top_level)
	{
		i += 5;
		std::string named_encoding;
		while(i < n)
		{
			if(text[i] == '>')
			{
				++i;
				break;
			}
			skipSpace();
			if(i >= n)
				break;
			if(startsWith("version", true) || startsWith("encoding", true) || startsWith("standalone", true))
			{
				const bool is_encoding = startsWith("encoding", true);
				std::string value;
				if(!attribute(&value))
					break;
				if(is_encoding)
					named_encoding = value;
			}
			else
				while(i < n && text[i] != '>' && !isSpace(at(i)))
					++i;
		}
		if(!top_level || encoding != Encoding::Unknown)
			return;
		// An encoding written with character references is taken for UTF-8, as TinyXML may read it so.
		const std::string name = toLowerCase(named_encoding);
		encoding = name.empty() || name.rfind("utf-8", 0) == 0 || name.rfind("utf8", 0) == 0 ||
		                   name.find('&') != std::string::npos
		               ? Encoding::Utf8
		               : Encoding::Legacy;
	}

	std::string& text;
	const size_t n;
	const int max_depth, max_attributes;
	const StopQuery* stop;
	XmlTextScan result;
	size_t i = 0;
	int line = 1;
	size_t line_start = 0;
	Encoding encoding = Encoding::Unknown;
	// Per open element, innermost last: whether it is a "shader".
	std::vector<bool> open_shader;
};

} // namespace

XmlTextScan XmlTextScan::scan(std::string& text, int max_depth, int max_attributes, const StopQuery* stop)
{
	return Scanner(text, max_depth, max_attributes, stop).run();
}
