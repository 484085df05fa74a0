#include "scene/FormatDecoderObj.h"

#include "geometry/ModelLoadingStreamHandler.h"
#include "scene/ModelFormatDecoderExcep.h"
#include "utils/Clock.h"
#include "utils/ConPrint.h"
#include "utils/FileUtils.h"
#include "utils/NameMap.h"
#include "utils/Parser.h"
#include "utils/StopQuery.h"
#include "utils/StringUtils.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace
{

const unsigned int MAX_CORNERS = 256;

inline void skipSpacesAndTabs(Parser& p)
{
	while(p.currentpos < p.textsize && (p.text[p.currentpos] == ' ' || p.text[p.currentpos] == '\t'))
		++p.currentpos;
}

[[noreturn]] void lineTooLong(const std::string& path, int line, size_t max_line_length)
{
	throw ModelFormatDecoderExcep("OBJ file '" + path + "': line " + intToString(line) + " is longer than " +
	                              toString((uint64_t)max_line_length) + " bytes.");
}

// Moves the cursor past the end of the current line (LF, CR LF or a lone CR), or to the end of the text.
// Returns where the line's text ends, before its line end.
inline unsigned int skipToNextLine(Parser& p)
{
	const char* t = p.text;
	unsigned int pos = p.currentpos;
	const unsigned int size = p.textsize;
	while(pos < size && t[pos] != '\n' && t[pos] != '\r')
		++pos;
	const unsigned int end = pos;
	if(pos < size)
	{
		if(t[pos] == '\r' && pos + 1 < size && t[pos + 1] == '\n')
			pos += 2;
		else
			++pos;
	}
	p.currentpos = pos;
	return end;
}

// One finite real after spaces and tabs.
inline bool readReal(Parser& p, float& out)
{
	skipSpacesAndTabs(p);
	double x;
	if(!p.parseDouble(x) || !std::isfinite(x) || std::fabs(x) > std::numeric_limits<float>::max())
		return false;
	out = (float)x;
	return true;
}

enum class IndexResult
{
	None,     // no digit at the cursor
	Ok,       // value in range
	Overflow, // more than 32 bits
};

// A run of decimal digits as an unsigned 32-bit value, after an optional '-' (negative_out); digits_out is the run as
// written, the sign included.
inline IndexResult readIndex(Parser& p, uint32_t& value, const char*& digits, unsigned int& num_digits,
                             bool& negative_out)
{
	const unsigned int start = p.currentpos;
	negative_out = p.currentpos < p.textsize && p.text[p.currentpos] == '-';
	if(negative_out)
		++p.currentpos;
	const unsigned int first_digit = p.currentpos;
	uint64_t v = 0;
	bool overflow = false;
	while(p.currentpos < p.textsize && Parser::isNumeric(p.text[p.currentpos]))
	{
		v = v * 10u + (uint64_t)(p.text[p.currentpos] - '0');
		if(v > 0xFFFFFFFFull)
		{
			overflow = true;
			v = 0xFFFFFFFFull;
		}
		++p.currentpos;
	}
	digits = p.text + start;
	num_digits = p.currentpos - start;
	if(p.currentpos == first_digit)
		return IndexResult::None;
	value = (uint32_t)v;
	return overflow ? IndexResult::Overflow : IndexResult::Ok;
}

// The 0-based element an index read by readIndex names: value - 1, or for a negative index the value-th of the
// count elements read so far, counted back from the last (-1 is the last). False for 0 and for an element before
// the first.
inline bool resolveIndex(uint32_t value, bool negative, size_t count, uint32_t& index_out)
{
	if(value == 0 || (negative && value > count))
		return false;
	index_out = negative ? (uint32_t)(count - value) : value - 1;
	return true;
}

[[noreturn]] void indexError(const std::string& what, const std::string& index, int line)
{
	throw ModelFormatDecoderExcep(what + " (index '" + index + "' out of bounds, on line " + intToString(line) + ")");
}

// The run of ASCII letters at the cursor (empty when none starts there), read past in place.
class Keyword
{
public:
	explicit Keyword(Parser& p)
	    : start(p.text + p.currentpos)
	{
		while(p.currentpos < p.textsize && Parser::isAlpha(p.text[p.currentpos]))
			++p.currentpos;
		length = (size_t)(p.text + p.currentpos - start);
	}
	template <size_t N>
	bool is(const char (&word)[N]) const
	{
		return length == N - 1 && std::memcmp(start, word, N - 1) == 0;
	}

private:
	const char* start;
	size_t length;
};

// Moves what the parser has not reached (the start of an unfinished line) to the front of text, reads on, and
// points the parser at the complete lines now in text. False when nothing is left. Each byte is looked at for a
// line end once, so a file without line ends costs linear time; a line longer than max_line_length is refused.
// lines_done: the number of the last complete line parsed.
bool nextBlock(FILE* file, const std::string& path, size_t block_size, size_t max_line_length, const StopQuery* stop,
               int lines_done, std::vector<char>& text, size_t& text_size, bool& file_done, Parser& p)
{
	const size_t parsed = p.text ? p.textsize : 0;
	if(parsed > 0)
	{
		std::memmove(text.data(), text.data() + parsed, text_size - parsed);
		text_size -= parsed;
	}
	// What is left holds no line end but perhaps a last CR, which may start a CR LF.
	size_t scanned = text_size > 0 ? text_size - 1 : 0;
	for(;;)
	{
		StopQuery::check(stop);
		size_t cut = 0; // just after the last line end whose line is complete
		for(size_t i = text_size; i > scanned && cut == 0; --i)
			if(text[i - 1] == '\n' || (text[i - 1] == '\r' && i < text_size))
				cut = i;
		if(file_done)
			cut = text_size;
		if(cut > 0 || file_done)
		{
			if(cut > 0xFFFFFFFFull)
				throw ModelFormatDecoderExcep("OBJ file '" + path + "' has a line of more than 4 GiB.");
			p.reset(text.data(), (unsigned int)cut);
			return cut > 0;
		}
		if(text_size - (text_size > 0 && text[text_size - 1] == '\r' ? 1 : 0) > max_line_length)
			lineTooLong(path, lines_done + 1, max_line_length);
		scanned = text_size > 0 ? text_size - 1 : 0;
		if(text.size() < text_size + block_size)
			text.resize(text_size + block_size);
		const size_t n = fread(text.data() + text_size, 1, block_size, file);
		text_size += n;
		if(n < block_size)
		{
			if(ferror(file))
				throw ModelFormatDecoderExcep("Could not read '" + path + "'.");
			file_done = true;
		}
	}
}

} // namespace

void FormatDecoderObj::streamModel(const std::string& path, ModelLoadingStreamHandler& handler, float scale)
{
	const double start_time = getCurTimeRealSec();

	std::unique_ptr<FILE, int (*)(FILE*)> file(FileUtils::openFile(path, "rb"), &fclose);
	if(!file)
		throw ModelFormatDecoderExcep("could not open '" + path + "' for reading" +
		                              (errno == EINVAL ? ": it is not a regular file." : "."));
	// The text is read in blocks that end after a line end (the last block at the end of the file) and each
	// block is parsed in place; a line longer than a block makes the block grow.
	std::vector<char> text;
	size_t text_size = 0; // bytes read into text
	bool file_done = false;
	Parser p;
	int line = 0;

	std::vector<Vec3<float>> positions;
	std::vector<Vec3<float>> normals;
	NameMap<int> materials;
	int current_material = -1;
	bool have_texcoords = false;
	uint32_t pos_index[MAX_CORNERS] = {};
	uint32_t uv_index[MAX_CORNERS] = {};
	uint32_t normal_index[MAX_CORNERS] = {};
	bool has_normal[MAX_CORNERS] = {};
	uint32_t vertex_base = 0;
	std::vector<Vec2<float>> uv_list(1);
	size_t num_tex_coords = 0;

	while(nextBlock(file.get(), path, block_size, max_line_length, stop, line, text, text_size, file_done, p))
		while(!p.eof())
		{
			++line;
			const unsigned int line_start = p.currentpos;
			auto endLine = [&]
			{
				if(skipToNextLine(p) - line_start > max_line_length)
					lineTooLong(path, line, max_line_length);
			};
			skipSpacesAndTabs(p);
			if(!p.eof() && p.text[p.currentpos] == '#')
			{
				endLine();
				continue;
			}
			const Keyword keyword(p);

			if(keyword.is("v"))
			{
				Vec3<float> v;
				if(!readReal(p, v.x) || !readReal(p, v.y) || !readReal(p, v.z))
					throw ModelFormatDecoderExcep("Parse error while reading position on line " + intToString(line));
				positions.push_back(Vec3<float>(v.x * scale, v.y * scale, v.z * scale));
			}
			else if(keyword.is("f"))
			{
				unsigned int n = 0;
				while(n < MAX_CORNERS)
				{
					skipSpacesAndTabs(p);
					if(p.eof() || p.text[p.currentpos] == '\r' || p.text[p.currentpos] == '\n')
						break;

					// Indices count from 1, or back from the last element read so far when negative.
					const char* digits;
					unsigned int num_digits;
					uint32_t value = 0;
					bool negative = false;
					IndexResult r = readIndex(p, value, digits, num_digits, negative);
					if(r == IndexResult::None)
						throw ModelFormatDecoderExcep("syntax error: no integer following 'f' (line " +
						                              intToString(line) + ")");
					if(r == IndexResult::Overflow || !resolveIndex(value, negative, positions.size(), pos_index[n]))
						indexError("Position index invalid.", std::string(digits, num_digits), line);
					uv_index[n] = 0; // a corner without a texture-coordinate index uses tuple 0
					has_normal[n] = false;

					if(!p.eof() && p.text[p.currentpos] == '/')
					{
						++p.currentpos;
						r = readIndex(p, value, digits, num_digits, negative);
						if(r != IndexResult::None)
						{
							if(r == IndexResult::Overflow ||
							   !resolveIndex(value, negative, num_tex_coords, uv_index[n]))
								indexError("Invalid tex coord index.", std::string(digits, num_digits), line);
						}
						if(!p.eof() && p.text[p.currentpos] == '/')
						{
							++p.currentpos;
							r = readIndex(p, value, digits, num_digits, negative);
							if(r == IndexResult::None)
								throw ModelFormatDecoderExcep("syntax error: no integer following '/' (line " +
								                              intToString(line) + ")");
							if(r == IndexResult::Overflow ||
							   !resolveIndex(value, negative, normals.size(), normal_index[n]))
								indexError("Invalid normal index.", std::string(digits, num_digits), line);
							has_normal[n] = true;
						}
					}

					if(pos_index[n] >= positions.size())
						indexError("Position index invalid.", toString(pos_index[n]), line);
					if(has_normal[n])
					{
						if(normal_index[n] >= normals.size())
							indexError("Normal index invalid.", toString(normal_index[n]), line);
						handler.addVertex(positions[pos_index[n]], normals[normal_index[n]]);
					}
					else
						handler.addVertex(positions[pos_index[n]]);
					++n;
				}

				if(n == MAX_CORNERS)
					conPrint("Warning, maximum number of verts per face reached or exceeded.");
				if(n <= 2)
					throw ModelFormatDecoderExcep("Invalid number of vertices in face: " + intToString((int)n) +
					                              " (line " + intToString(line) + ")");
				if(current_material == -1)
				{
					conPrint("WARNING: found faces without a 'usemtl' line first.  Using material 'default'");
					current_material = (int)materials.size();
					materials.insert("default", current_material);
					handler.addMaterialUsed("default");
				}
				for(unsigned int j = 1; j + 1 < n; ++j)
				{
					const unsigned int v[3] = {vertex_base, vertex_base + j, vertex_base + j + 1};
					const unsigned int t[3] = {uv_index[0], uv_index[j], uv_index[j + 1]};
					handler.addTriangle(v, t, (unsigned int)current_material);
				}
				vertex_base += n;
			}
			else if(keyword.is("vt"))
			{
				float u, v;
				if(!readReal(p, u) || !readReal(p, v))
					throw ModelFormatDecoderExcep("Parse error while reading tex coord on line " + intToString(line));
				if(!have_texcoords)
				{
					handler.setMaxNumTexcoordSets(1);
					handler.addUVSetExposition("default", 0);
					have_texcoords = true;
				}
				uv_list[0] = Vec2<float>(u, v);
				handler.addUVs(uv_list);
				++num_tex_coords;
			}
			else if(keyword.is("vn"))
			{
				Vec3<float> v;
				if(!readReal(p, v.x) || !readReal(p, v.y) || !readReal(p, v.z))
					throw ModelFormatDecoderExcep("Parse error while reading normal on line " + intToString(line));
				normals.push_back(v);
			}
			else if(keyword.is("usemtl"))
			{
				skipSpacesAndTabs(p);
				std::string name;
				p.parseNonWSToken(name);
				if(materials.isInserted(name))
					current_material = materials.getValue(name);
				else
				{
					conPrint("\tFound reference to material '" + name + "'.");
					current_material = (int)materials.size();
					materials.insert(name, current_material);
					handler.addMaterialUsed(name);
				}
			}
			endLine();
		}

	handler.endOfModel();
	conPrint("\tOBJ parse took " + doubleToString(getCurTimeRealSec() - start_time, 5) + "s");
}
