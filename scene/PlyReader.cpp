/*
 * Parses the PLY header into a list of elements and properties, then decodes body values one at a
 * time, widening each to double whatever its stored type. The header and body share one buffer, so
 * a binary body can start at whatever byte follows the header and no seeking is needed. readHeader
 * has to run first: it sets the format that readValue branches on and fills the elements that
 * setCallback searches and readBody walks. Failure is reported as false, with no attempt to
 * resynchronise.
 */
#include "scene/PlyReader.h"

#include "utils/Parser.h"

#include <bit>
#include <cstring>
#include <utility>

// readValue copies file bytes straight into native numbers and reverses them only for big-endian
// files, which is right only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "binary values are assembled in little-endian order");

namespace
{

const size_t BUFFER_SIZE = 1 << 16;
// Bounds the memory used when the input has no newline: a line of 4096 characters is accepted, one
// more fails.
const size_t MAX_HEADER_LINE = 4096;

bool typeFromName(const std::string& n, PlyReader::Type& t)
{
	typedef PlyReader::Type T;
	static const struct
	{
		const char* name;
		T type;
	} names[] = {{"char", T::Int8},     {"int8", T::Int8},       {"uchar", T::UInt8},    {"uint8", T::UInt8},
	             {"short", T::Int16},   {"int16", T::Int16},     {"ushort", T::UInt16},  {"uint16", T::UInt16},
	             {"int", T::Int32},     {"int32", T::Int32},     {"uint", T::UInt32},    {"uint32", T::UInt32},
	             {"float", T::Float32}, {"float32", T::Float32}, {"double", T::Float64}, {"float64", T::Float64}};
	for(const auto& e : names)
		if(n == e.name)
		{
			t = e.type;
			return true;
		}
	return false;
}

size_t typeSize(PlyReader::Type t)
{
	switch(t)
	{
	case PlyReader::Type::Int8:
	case PlyReader::Type::UInt8:
		return 1;
	case PlyReader::Type::Int16:
	case PlyReader::Type::UInt16:
		return 2;
	case PlyReader::Type::Int32:
	case PlyReader::Type::UInt32:
	case PlyReader::Type::Float32:
		return 4;
	case PlyReader::Type::Float64:
		return 8;
	}
	return 8;
}

bool isIntegerType(PlyReader::Type t)
{
	return t != PlyReader::Type::Float32 && t != PlyReader::Type::Float64;
}

void splitWords(const std::string& line, std::vector<std::string>& words)
{
	words.clear();
	size_t i = 0;
	while(i < line.size())
	{
		while(i < line.size() && Parser::isWhitespace(line[i]))
			++i;
		const size_t start = i;
		while(i < line.size() && !Parser::isWhitespace(line[i]))
			++i;
		if(i > start)
			words.push_back(line.substr(start, i - start));
	}
}

bool parseCount(const std::string& s, uint64_t& out)
{
	// Nineteen digits give at most 9999999999999999999, which is below 2^64, so the sum below
	// cannot overflow. Leading zeros count towards the limit.
	if(s.empty() || s.size() > 19)
		return false;
	uint64_t v = 0;
	for(char c : s)
	{
		if(!Parser::isNumeric(c))
			return false;
		v = v * 10 + (uint64_t)(c - '0');
	}
	out = v;
	return true;
}

} // namespace

PlyReader::PlyReader(FILE* file_)
    : file(file_)
    , buffer(BUFFER_SIZE)
{
}

// Overwrites the buffer, so callers use it only once buffer_pos has reached buffer_end. End of
// file and a read error both return false.
bool PlyReader::fill()
{
	buffer_pos = 0;
	buffer_end = std::fread(buffer.data(), 1, buffer.size(), file);
	return buffer_end > 0;
}

bool PlyReader::readByte(char& c)
{
	if(buffer_pos == buffer_end && !fill())
		return false;
	c = buffer[buffer_pos++];
	return true;
}

bool PlyReader::readLine(std::string& line)
{
	line.clear();
	char c;
	while(readByte(c))
	{
		if(c == '\n')
		{
			if(!line.empty() && line.back() == '\r')
				line.pop_back();
			return true;
		}
		if(line.size() >= MAX_HEADER_LINE)
			return false;
		line += c;
	}
	// Input that ends before a newline is a failure, even if some characters were read.
	return false;
}

bool PlyReader::readBytes(unsigned char* dst, size_t n)
{
	while(n > 0)
	{
		if(buffer_pos == buffer_end && !fill())
			return false;
		const size_t k = std::min(n, buffer_end - buffer_pos);
		std::memcpy(dst, buffer.data() + buffer_pos, k);
		buffer_pos += k;
		dst += k;
		n -= k;
	}
	return true;
}

bool PlyReader::readAsciiToken()
{
	char c;
	do
	{
		if(!readByte(c))
			return false;
	} while(Parser::isWhitespace(c));
	size_t len = 0;
	for(;;)
	{
		// Keeps one byte for the terminator, so a token has at most 63 characters and a longer one
		// fails.
		if(len + 1 >= sizeof(token))
			return false;
		token[len++] = c;
		// The next byte is only peeked at, which leaves the delimiter unread. End of input also
		// completes the token, so the last number of a file needs no trailing whitespace.
		if(buffer_pos == buffer_end && !fill())
			break;
		c = buffer[buffer_pos];
		if(Parser::isWhitespace(c))
			break;
		++buffer_pos;
	}
	token[len] = 0;
	return true;
}

bool PlyReader::readHeader()
{
	std::string line;
	std::vector<std::string> w;
	if(!readLine(line) || line != "ply")
		return false;
	bool format_seen = false;
	for(;;)
	{
		if(!readLine(line))
			return false;
		splitWords(line, w);
		if(w.empty())
			return false;
		const std::string& key = w[0];
		if(key == "end_header")
			return format_seen && w.size() == 1;
		if(key == "comment" || key == "obj_info")
			continue;
		if(key == "format")
		{
			if(format_seen || w.size() != 3 || w[2] != "1.0")
				return false;
			if(w[1] == "ascii")
				format = Format::Ascii;
			else if(w[1] == "binary_little_endian")
				format = Format::BinaryLittleEndian;
			else if(w[1] == "binary_big_endian")
				format = Format::BinaryBigEndian;
			else
				return false;
			format_seen = true;
		}
		else if(key == "element")
		{
			Element e;
			if(w.size() != 3 || !parseCount(w[2], e.count))
				return false;
			e.name = w[1];
			elements.push_back(e);
		}
		else if(key == "property")
		{
			// A property belongs to the element declared most recently, so one must already exist.
			if(elements.empty())
				return false;
			Property p;
			if(w.size() == 3)
			{
				if(!typeFromName(w[1], p.value_type))
					return false;
				p.name = w[2];
			}
			else if(w.size() == 5 && w[1] == "list")
			{
				p.is_list = true;
				// The count becomes the loop bound in readBody, so floating-point count types are
				// refused.
				if(!typeFromName(w[2], p.count_type) || !isIntegerType(p.count_type) ||
				   !typeFromName(w[3], p.value_type))
					return false;
				p.name = w[4];
			}
			else
				return false;
			elements.back().properties.push_back(p);
		}
		else
			return false;
	}
}

// Only the first match gets the number; later duplicates keep theirs.
bool PlyReader::setCallback(const std::string& element, const std::string& property, int callback)
{
	for(Element& e : elements)
		if(e.name == element)
			for(Property& p : e.properties)
				if(p.name == property)
				{
					p.callback = callback;
					return true;
				}
	return false;
}

bool PlyReader::readValue(Type type, double& out)
{
	if(format == Format::Ascii)
	{
		if(!readAsciiToken())
			return false;
		Parser p(token, (unsigned int)std::strlen(token));
		if(isIntegerType(type))
		{
			// Integers: an optional sign and digits only.
			const bool neg = token[0] == '-';
			size_t i = (token[0] == '-' || token[0] == '+') ? 1 : 0;
			// Rejects a sign with no digits after it.
			if(token[i] == 0)
				return false;
			double v = 0;
			for(; token[i]; ++i)
			{
				if(!Parser::isNumeric(token[i]))
					return false;
				v = v * 10.0 + (double)(token[i] - '0');
			}
			out = neg ? -v : v;
			return true;
		}
		// The number must use up the whole token, so trailing characters fail the value.
		if(!p.parseDouble(out) || p.currentpos != p.textsize)
			return false;
		return true;
	}

	unsigned char b[8];
	const size_t n = typeSize(type);
	if(!readBytes(b, n))
		return false;
	// Reverses the value's n bytes: 00 00 01 02 becomes 02 01 00 00, read as 258. One-byte types
	// are left as they are.
	if(format == Format::BinaryBigEndian)
		for(size_t i = 0; i < n / 2; ++i)
			std::swap(b[i], b[n - 1 - i]);
	switch(type)
	{
	case Type::Int8:
		// The cast restores the sign, so byte 0xFF gives -1 and not 255.
		out = (double)(int8_t)b[0];
		break;
	case Type::UInt8:
		out = (double)b[0];
		break;
	case Type::Int16:
	{
		int16_t v;
		std::memcpy(&v, b, 2);
		out = v;
		break;
	}
	case Type::UInt16:
	{
		uint16_t v;
		std::memcpy(&v, b, 2);
		out = v;
		break;
	}
	case Type::Int32:
	{
		int32_t v;
		std::memcpy(&v, b, 4);
		out = v;
		break;
	}
	case Type::UInt32:
	{
		uint32_t v;
		std::memcpy(&v, b, 4);
		out = v;
		break;
	}
	case Type::Float32:
	{
		float v;
		std::memcpy(&v, b, 4);
		out = v;
		break;
	}
	case Type::Float64:
		std::memcpy(&out, b, 8);
		break;
	}
	return true;
}
