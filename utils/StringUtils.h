#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// String utilities: stateless free functions over byte strings.
// Character classes are ASCII only: bytes >= 0x80 pass through unchanged.
// Whitespace is exactly space, tab, line feed and carriage return.
// Numbers are formatted and read in the C locale.
// Only the text-to-number conversions fail, by throwing StringUtilsExcep.

class StringUtilsExcep
{
public:
	explicit StringUtilsExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};

// The system's text for an errno value ("No space left on device"; "Unknown error N" for one it does not know).
std::string systemErrorText(int errnum);

// Number to text. The result is always the complete formatted text.
std::string toString(unsigned int i);        // "%u"
std::string intToString(int i);              // "%i"
std::string toString(unsigned long long i);  // "%llu"
inline std::string toString(unsigned long i) // size_t and uint64_t on this platform
{
	return toString((unsigned long long)i);
}
std::string floatToString(float f);                   // "%f"
std::string floatToString(float f, int num_decimals); // at most 9 decimals
std::string doubleToString(double x, int num_decimals);
std::string doubleToStringScientific(double x, int num_decimals); // "%1.nE"
std::string boolToString(bool b);
std::string toHexString(unsigned long long i); // upper case, no prefix, no leading zeros
std::string toStringStrStream(unsigned int i);
std::string getNiceByteSize(unsigned long long num_bytes); // "512 B", "1.500 KB", ...

// Text to number. These throw StringUtilsExcep quoting the input in full.
int stringToInt(const std::string& s);       // strtol rules; also throws outside the int range
double stringToDouble(const std::string& s); // strtod rules
float stringToFloat(const std::string& s);
unsigned long long stringToUInt64(const std::string& s); // digits only; "" gives 0

// Hexadecimal readers: bad input gives 0, never an exception.
unsigned int hexStringToUInt(const std::string& s);         // "0x" + 1..8 hex digits
unsigned long long hexStringTo64UInt(const std::string& s); // "0x" + 1..16 hex digits
unsigned int hexCharToUInt(char c);

// Characters, case, prefixes and searching.
char toLowerCase(char c);
char toUpperCase(char c);
std::string toLowerCase(const std::string& s);
std::string toUpperCase(const std::string& s);
bool hasPrefix(const std::string& s, const std::string& prefix);
bool hasSuffix(const std::string& s, const std::string& suffix);
std::string eatPrefix(const std::string& s, const std::string& prefix);
std::string eatSuffix(const std::string& s, const std::string& suffix);
bool containsString(const std::string& s, const std::string& t);
unsigned int getNumMatches(const std::string& s, char c);
void replaceChar(std::string& s, char src, char dst);
std::string getTailSubString(const std::string& s, unsigned int first_char_index);
std::string getPrefixBeforeDelim(const std::string& s, char delim);
std::string forceCopyString(const std::string& s);

// Whitespace.
std::string eatTailWhitespace(const std::string& s);
std::string eatHeadWhitespace(const std::string& s); // a text of only whitespace gives ""
std::string eatWhitespace(const std::string& s);
void tokenise(const std::string& s, std::vector<std::string>& tokens_out); // appends, does not clear

// File-name extensions, found by the last full stop anywhere in the text.
std::string getExtension(const std::string& s);
std::string eatExtension(const std::string& s);                     // keeps the full stop
std::string eatDotAndExtension(const std::string& s);               // drops it too
bool hasExtension(const std::string& path, const std::string& ext); // ASCII case ignored

// Splitting and padding. Empty pieces are dropped.
std::vector<std::string> split(const std::string& s, char sep);
std::string leftPad(const std::string& s, char c, unsigned int min_length);
std::string rightPad(const std::string& s, char c, unsigned int min_length);

// Streams and lines.
std::ostream& writeToQuote(std::ostream& stream, const std::string& s);
std::istream& readQuote(std::istream& stream, std::string& s_out);
std::istream& readInToken(std::istream& stream, std::string& s_out);
// Line n (counted from 1) of the first length bytes of text; "---no such line---" when absent.
std::string getLineFromText(int n, const char* text, int length);

namespace StringUtils
{

// Elements in iteration order with sep between consecutive ones.
template <class Container>
std::string join(const Container& c, const std::string& sep)
{
	std::string result;
	bool first = true;
	for(const std::string& s : c)
	{
		if(!first)
			result += sep;
		result += s;
		first = false;
	}
	return result;
}

// Line and column (both from 0) of the byte at index; 0, 0 when index is past the end.
void getPosition(const std::string& text, unsigned int index, unsigned int& line_out, unsigned int& col_out);

std::string replaceCharacter(const std::string& s, char src, char dst);

} // namespace StringUtils
