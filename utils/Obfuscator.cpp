#include "utils/Obfuscator.h"

#include "utils/Exception.h"
#include "utils/Parser.h"
#include "utils/StringUtils.h"

#include <cstring>

namespace
{

// The match is on the whole identifier and ignores context: a variable called x keeps its name
// just as a component does.
const char* const RESERVED_WORDS[] = {
    // C keywords
    "auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else", "enum", "extern", "float",
    "for", "goto", "if", "int", "long", "register", "return", "short", "signed", "sizeof", "static", "struct", "switch",
    "typedef", "union", "unsigned", "void", "volatile", "while",
    // vector and texture types, storage qualifiers
    "float2", "float3", "float4", "int4", "uint4", "texture", "__device__", "__global__", "__constant__", "__shared__",
    // texture fetch and float/int reinterpretation
    "tex1Dfetch", "__float_as_int", "__int_as_float",
    // maths built-ins
    "sin", "cos", "tan", "sqrt", "rsqrt", "pow", "min", "max",
    // vector components
    "x", "y", "z", "w"};

bool isWhite(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isDigit(char c)
{
	return c >= '0' && c <= '9';
}

bool isIdentifierStart(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

} // namespace

Obfuscator::Obfuscator(bool collapse_whitespace_, bool strip_comments_, bool rename_identifiers_, bool random_names_)
    : collapse_whitespace(collapse_whitespace_)
    , strip_comments(strip_comments_)
    , rename_identifiers(rename_identifiers_)
    , random_names(random_names_)
    , reserved_words(std::begin(RESERVED_WORDS), std::end(RESERVED_WORDS))
    , rng(1)
    , next_token_index(0)
{
}

// Without renaming, or for a reserved word, nothing is recorded. Otherwise a name is made at the
// first sight of an identifier and found again in renames later.
std::string Obfuscator::mapToken(const std::string& identifier)
{
	if(!rename_identifiers || reserved_words.count(identifier))
		return identifier;
	const auto found = renames.find(identifier);
	if(found != renames.end())
		return found->second;

	std::string name;
	if(random_names)
	{
		// There are 2^10 names of ten '1'/'l' characters; the search below would never end after that.
		if(used_names.size() >= 1024)
			throw Tavrin::Exception("Obfuscator: all random names are used.");
		// Redraws until the name is new, so two identifiers never share one. This takes longer as
		// names run out: with 512 of the 1024 taken, about half of the draws are repeats.
		do
		{
			name.clear();
			for(int i = 0; i < 10; ++i)
				name.push_back(rng.unitRandom() < 0.5f ? '1' : 'l');
		} while(used_names.count(name));
		used_names.insert(name);
	}
	else
		name = "token_" + intToString(next_token_index++);
	renames[identifier] = name;
	return name;
}

// Each round picks a branch by the characters at pos, and the branch sets end just behind its
// lexeme, where the next round starts. With renaming on and random names off, a fresh object turns
// "foo = foo + 2.5f;" into "token_0 = token_0 + 2.5f;".
std::string Obfuscator::obfuscate(const std::string& source)
{
	const char* const text = source.data();
	const size_t size = source.size();
	std::string out;

	auto startsWith = [&](size_t pos, const char* s) { return source.compare(pos, std::strlen(s), s) == 0; };
	// Position of the first of chars at or after pos, or the end.
	auto findAny = [&](size_t pos, const char* chars)
	{
		const size_t p = source.find_first_of(chars, pos);
		return p == std::string::npos ? size : p;
	};

	size_t pos = 0;
	while(pos < size)
	{
		const char c = text[pos];
		// For identifiers and numbers: a parser over the rest of the text.
		Parser parser(text + pos, (unsigned int)(size - pos));
		size_t end; // end of the lexeme copied unchanged, unless handled otherwise
		if(startsWith(pos, "//"))
		{
			// The line end is not part of the comment; the white space branch handles it next, so
			// stripping does not join the code of two lines.
			end = findAny(pos, "\r\n");
			if(!strip_comments)
				out.append(source, pos, end - pos);
		}
		else if(isWhite(c))
		{
			end = pos;
			while(end < size && isWhite(text[end]))
				++end;
			// A run shrinks to one blank but never vanishes, which keeps neighbouring words apart.
			if(collapse_whitespace)
				out += ' ';
			else
				out.append(source, pos, end - pos);
		}
		else if(c == '"')
		{
			// The contents are copied as they are, so words or slashes inside a string are not
			// treated as code. An unterminated string runs to the end of the text.
			end = source.find('"', pos + 1);
			end = end == std::string::npos ? size : end + 1;
			out.append(source, pos, end - pos);
		}
		else if(c == '#')
		{
			// The directive is taken with its line end, "\r\n" counting as one, so that the break
			// survives collapsing.
			end = findAny(pos, "\r\n");
			if(end < size)
				end += (text[end] == '\r' && end + 1 < size && text[end + 1] == '\n') ? 2 : 1;
			// A directive must start on its own line, but collapsing may have turned the break
			// before it into a blank.
			if(!out.empty() && out.back() != '\n')
				out += "\r\n";
			out.append(source, pos, end - pos);
		}
		else if(startsWith(pos, "/*"))
		{
			// The search starts behind both opening characters, so their star cannot also begin
			// the closing mark. An unclosed comment runs to the end.
			end = source.find("*/", pos + 2);
			end = end == std::string::npos ? size : end + 2;
			if(!strip_comments)
				out.append(source, pos, end - pos);
		}
		else if(isIdentifierStart(c))
		{
			std::string identifier;
			parser.parseIdentifier(identifier);
			end = pos + identifier.size();
			out += mapToken(identifier);
		}
		else if(parser.fractionalNumberNext())
		{
			// The parser began at pos, so its position afterwards is the length of the number: 6
			// for "1.5e3f", suffix included.
			double value;
			if(parser.parseDouble(value))
				end = pos + parser.getCurrentPos();
			else // an exponent cut off by the end of the text: take the number up to its full stop
				end = source.find('.', pos) + 1;
			out.append(source, pos, end - pos);
		}
		else if(isDigit(c))
		{
			end = pos;
			while(end < size && isDigit(text[end]))
				++end;
			out.append(source, pos, end - pos);
		}
		else if(c != '\0' && std::strchr("f[](){}<>/*-+=;,.&!|?:", c))
		{
			// The zero byte is excluded in the condition because strchr would find the terminator
			// of the list; it ends in the throw below.
			end = pos + 1;
			out += c;
		}
		else
			throw Tavrin::Exception("Unhandled character at start of '" + source.substr(pos, 10) + "'");

		pos = end;
	}
	return out;
}
