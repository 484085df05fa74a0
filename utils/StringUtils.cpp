/*
 * Converts between numbers and text, and searches, trims, splits and reads byte strings, keeping
 * no state between calls. The printf-style number writers share one formatting helper, and the
 * prefixed hexadecimal readers share one parser that answers bad input with 0, where the decimal
 * readers throw. Larger operations are built from smaller ones: the extension functions, for
 * example, rest on the suffix and lower-case functions.
 */
#include "utils/StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <sstream>
#include <string.h>

namespace
{

// printf into a string of whatever length the text needs.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* fmt, ...)
{
	// Texts of up to 127 characters fit here beside the terminator and need a single pass.
	// vsnprintf returns the full length even when it truncates, which gives the exact size for the
	// second pass.
	char buf[128];
	va_list args;
	va_start(args, fmt);
	const int len = std::vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	if(len < 0)
		return std::string();
	if((size_t)len < sizeof(buf))
		return std::string(buf, (size_t)len);

	std::string result((size_t)len, '\0');
	// The first vsnprintf used up args, so the list must be started again before it is read a
	// second time.
	va_start(args, fmt);
	std::vsnprintf(result.data(), (size_t)len + 1, fmt, args);
	va_end(args);
	return result;
}

inline bool isWhitespace(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline bool isDigit(char c)
{
	return c >= '0' && c <= '9';
}

inline bool isHexDigit(char c)
{
	return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "0x" followed by 1 to max_digits hexadecimal digits, else 0.
unsigned long long parseHexWithPrefix(const std::string& s, size_t max_digits)
{
	// The length limit also prevents overflow: each digit adds 4 bits, so 16 digits just fill 64.
	// The 'x' must be lower case, and a result of 0 can mean either "0x0" or bad input.
	if(s.size() < 3 || s.size() > max_digits + 2 || s[0] != '0' || s[1] != 'x')
		return 0;
	unsigned long long x = 0;
	for(size_t i = 2; i < s.size(); ++i)
	{
		if(!isHexDigit(s[i]))
			return 0;
		x = (x << 4) | hexCharToUInt(s[i]);
	}
	return x;
}

} // namespace

std::string toString(unsigned int i)
{
	return format("%u", i);
}

std::string intToString(int i)
{
	return format("%i", i);
}

std::string toString(unsigned long long i)
{
	return format("%llu", i);
}

std::string floatToString(float f)
{
	return format("%f", (double)f);
}

std::string floatToString(float f, int num_decimals)
{
	// A negative precision counts as omitted in printf, which gives 6 decimals.
	return format("%1.*f", std::min(num_decimals, 9), (double)f);
}

std::string doubleToString(double x, int num_decimals)
{
	return format("%1.*f", num_decimals, x);
}

std::string doubleToStringScientific(double x, int num_decimals)
{
	return format("%1.*E", num_decimals, x);
}

std::string boolToString(bool b)
{
	return b ? "true" : "false";
}

std::string toHexString(unsigned long long i)
{
	static const char digits[] = "0123456789ABCDEF";
	// One character for each 4 bits of a 64-bit value. Digits come out lowest first and are
	// reversed below: 0x1A3 is stored as '3', 'A', '1'. The do loop runs at least once, so 0 gives
	// "0".
	char buf[16];
	int n = 0;
	do
	{
		buf[n++] = digits[i & 0xF];
		i >>= 4;
	} while(i != 0);
	std::string result;
	while(n > 0)
		result.push_back(buf[--n]);
	return result;
}

std::string toStringStrStream(unsigned int i)
{
	std::ostringstream stream;
	stream << i;
	return stream.str();
}

std::string getNiceByteSize(unsigned long long n)
{
	if(n < 1024ull)
		return toString(n) + " B";
	// Units are powers of 1024: 1536 becomes 1536 / 1024 = 1.5 and prints as "1.500 KB".
	const float f = (float)n;
	if(n < 1048576ull)
		return floatToString(f * (1.0f / 1024.0f), 3) + " KB";
	if(n < 1073741824ull)
		return floatToString(f * (1.0f / 1048576.0f), 3) + " MB";
	return floatToString(f * (1.0f / 1073741824.0f), 3) + " GB";
}

int stringToInt(const std::string& s)
{
	const char* start = s.c_str();
	char* end = nullptr;
	// strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
	// otherwise be taken for a failure here.
	errno = 0;
	const long x = std::strtol(start, &end, 10);
	// end == start means no number was found. Text after the number is accepted, so "12abc" gives
	// 12.
	if(end == start || errno == ERANGE || x < INT_MIN || x > INT_MAX)
		throw StringUtilsExcep("Failed to convert '" + s + "' to an int.");
	return (int)x;
}

double stringToDouble(const std::string& s)
{
	const char* start = s.c_str();
	char* end = nullptr;
	const double x = std::strtod(start, &end);
	// Only a text that does not start with a number, after optional white space, is refused;
	// "1.5abc" gives 1.5.
	if(end == start)
		throw StringUtilsExcep("Failed to convert '" + s + "' to a double.");
	return x;
}

float stringToFloat(const std::string& s)
{
	const char* start = s.c_str();
	char* end = nullptr;
	const double x = std::strtod(start, &end);
	if(end == start)
		throw StringUtilsExcep("Failed to convert '" + s + "' to a float.");
	return (float)x;
}

unsigned long long stringToUInt64(const std::string& s)
{
	const unsigned long long max = ~0ull;
	unsigned long long sum = 0;
	// Digits are taken from the right, and place stops growing at 10^19 because 10^20 does not fit
	// in 64 bits. Later digits may therefore only be zeros, which lets any number of leading zeros
	// through.
	unsigned long long place = 1; // 10^k while k < 20
	for(size_t k = 0; k < s.size(); ++k)
	{
		const char c = s[s.size() - 1 - k];
		if(!isDigit(c))
			throw StringUtilsExcep("Failed to convert '" + s + "' to an uint64: Invalid character '" +
			                       std::string(1, c) + "'");
		const unsigned long long d = (unsigned long long)(c - '0');
		if(d != 0)
		{
			// Checked before multiplying, so the product cannot wrap: at k = 19, max / place is 1,
			// and a digit of 2 is refused.
			if(k >= 20 || d > max / place)
				throw StringUtilsExcep("Failed to convert '" + s + "' to an uint64: Value is too large.");
			const unsigned long long term = d * place;
			// Written as a subtraction because sum + term could wrap. For 18446744073709551616 the
			// last term is 10^19 but only 10^19 - 1 is left, so it throws.
			if(term > max - sum)
				throw StringUtilsExcep("Failed to convert '" + s + "' to an uint64: Value is too large.");
			sum += term;
		}
		if(k < 19)
			place *= 10;
	}
	return sum;
}

unsigned int hexStringToUInt(const std::string& s)
{
	return (unsigned int)parseHexWithPrefix(s, 8);
}

unsigned long long hexStringTo64UInt(const std::string& s)
{
	return parseHexWithPrefix(s, 16);
}

unsigned int hexCharToUInt(char c)
{
	if(c >= '0' && c <= '9')
		return (unsigned int)(c - '0');
	if(c >= 'a' && c <= 'f')
		return (unsigned int)(c - 'a') + 10;
	if(c >= 'A' && c <= 'F')
		return (unsigned int)(c - 'A') + 10;
	// The same result as for '0', which is why parseHexWithPrefix tests each character before
	// calling this.
	return 0;
}

char toLowerCase(char c)
{
	return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c;
}

char toUpperCase(char c)
{
	return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c;
}

std::string toLowerCase(const std::string& s)
{
	std::string r = s;
	for(char& c : r)
		c = toLowerCase(c);
	return r;
}

std::string toUpperCase(const std::string& s)
{
	std::string r = s;
	for(char& c : r)
		c = toUpperCase(c);
	return r;
}

bool hasPrefix(const std::string& s, const std::string& prefix)
{
	return prefix.size() <= s.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool hasSuffix(const std::string& s, const std::string& suffix)
{
	// The size test must come first, or the subtraction would wrap for a suffix longer than s.
	return suffix.size() <= s.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string eatPrefix(const std::string& s, const std::string& prefix)
{
	// Removes one occurrence at most: eating "a" from "aab" leaves "ab".
	return hasPrefix(s, prefix) ? s.substr(prefix.size()) : s;
}

std::string eatSuffix(const std::string& s, const std::string& suffix)
{
	return hasSuffix(s, suffix) ? s.substr(0, s.size() - suffix.size()) : s;
}

bool containsString(const std::string& s, const std::string& t)
{
	return s.find(t) != std::string::npos;
}

unsigned int getNumMatches(const std::string& s, char c)
{
	return (unsigned int)std::count(s.begin(), s.end(), c);
}

void replaceChar(std::string& s, char src, char dst)
{
	std::replace(s.begin(), s.end(), src, dst);
}

std::string getTailSubString(const std::string& s, unsigned int first_char_index)
{
	// substr throws when the start lies beyond the end; the test turns that case into an empty
	// string.
	return first_char_index >= s.size() ? std::string() : s.substr(first_char_index);
}

std::string getPrefixBeforeDelim(const std::string& s, char delim)
{
	// Without a delimiter find returns npos, and substr then yields the whole string.
	return s.substr(0, s.find(delim));
}

std::string forceCopyString(const std::string& s)
{
	// Passing the length keeps zero bytes inside the text, where a plain C string would end at the
	// first one.
	return std::string(s.data(), s.size());
}

std::string eatTailWhitespace(const std::string& s)
{
	size_t end = s.size();
	while(end > 0 && isWhitespace(s[end - 1]))
		--end;
	return s.substr(0, end);
}

std::string eatHeadWhitespace(const std::string& s)
{
	size_t begin = 0;
	while(begin < s.size() && isWhitespace(s[begin]))
		++begin;
	return s.substr(begin);
}

std::string eatWhitespace(const std::string& s)
{
	// White space goes from everywhere, not just the ends: "a b" becomes "ab".
	std::string r;
	r.reserve(s.size());
	for(char c : s)
		if(!isWhitespace(c))
			r.push_back(c);
	return r;
}

void tokenise(const std::string& s, std::vector<std::string>& tokens_out)
{
	size_t i = 0;
	while(i < s.size())
	{
		while(i < s.size() && isWhitespace(s[i]))
			++i;
		const size_t begin = i;
		while(i < s.size() && !isWhitespace(s[i]))
			++i;
		// White space at the end of s leaves nothing after it, so no empty token is added.
		if(i > begin)
			tokens_out.push_back(s.substr(begin, i - begin));
	}
}

std::string getExtension(const std::string& s)
{
	const size_t dot = s.rfind('.');
	return dot == std::string::npos ? std::string() : s.substr(dot + 1);
}

std::string eatExtension(const std::string& s)
{
	const size_t dot = s.rfind('.');
	return dot == std::string::npos ? s : s.substr(0, dot + 1);
}

std::string eatDotAndExtension(const std::string& s)
{
	// eatExtension leaves the full stop for eatSuffix to remove: "a.png" becomes "a." and then
	// "a". Text without a full stop comes back whole.
	return eatSuffix(eatExtension(s), ".");
}

bool hasExtension(const std::string& path, const std::string& ext)
{
	// Room is needed for the full stop and ext, otherwise the subtraction below would wrap. ext is
	// given without its full stop: for "x.PNG" and "png", dot is 5 - 3 - 1 = 1.
	if(path.size() < ext.size() + 1)
		return false;
	const size_t dot = path.size() - ext.size() - 1;
	return path[dot] == '.' && toLowerCase(path.substr(dot + 1)) == toLowerCase(ext);
}

std::vector<std::string> split(const std::string& s, char sep)
{
	std::vector<std::string> pieces;
	size_t begin = 0;
	// begin may equal s.size() after a trailing separator; that last piece is empty and dropped.
	// The next begin is s.size() + 1, which ends the loop.
	while(begin <= s.size())
	{
		size_t end = s.find(sep, begin);
		if(end == std::string::npos)
			end = s.size();
		if(end > begin)
			pieces.push_back(s.substr(begin, end - begin));
		begin = end + 1;
	}
	return pieces;
}

std::string leftPad(const std::string& s, char c, unsigned int min_length)
{
	// Text already long enough is returned uncut; "7" padded with '0' to 3 becomes "007".
	return s.size() < min_length ? std::string(min_length - s.size(), c) + s : s;
}

std::string rightPad(const std::string& s, char c, unsigned int min_length)
{
	return s.size() < min_length ? s + std::string(min_length - s.size(), c) : s;
}

std::ostream& writeToQuote(std::ostream& stream, const std::string& s)
{
	// Nothing is escaped, so text meant for readQuote must not contain a '"'.
	stream << '"' << s << '"';
	return stream;
}

std::istream& readQuote(std::istream& stream, std::string& s)
{
	s.clear();
	stream >> s;
	if(s.empty() || s[0] != '"')
		return stream;
	s.erase(0, 1);
	// The closing quote came with the first word, as in "abc" or an empty pair of quotes. A lone
	// opening quote leaves s empty here and reading goes on.
	if(!s.empty() && s.back() == '"')
	{
		s.pop_back();
		return stream;
	}
	char c;
	// get does not skip white space, so the blanks between quoted words are kept exactly. The
	// closing quote is consumed but not stored.
	while(stream.get(c) && c != '"')
		s.push_back(c);
	return stream;
}

std::istream& readInToken(std::istream& stream, std::string& s)
{
	s.clear();
	stream >> s;
	if(s.empty() || s[0] != '"')
		return stream;
	// A one-word quoted token ("abc") is complete.
	if(s.size() >= 2 && s.back() == '"')
		return stream;
	while(stream.good())
	{
		std::string word;
		stream >> word;
		// Unlike readQuote, this keeps the quotes and turns each run of white space between words
		// into one blank.
		s += " " + word;
		if(word.empty() || word.find('"') != std::string::npos)
			break;
	}
	return stream;
}

std::string getLineFromText(int n, const char* text, int length)
{
	static const char* const no_line = "---no such line---";
	int start = 0;
	if(n >= 2)
	{
		// Line n starts just after line feed n - 1, and n below 2 means the first line. If text
		// ends with that feed, the line exists and is empty: "a\n" gives "" for n = 2.
		int feeds_needed = n - 1;
		int i = 0;
		for(; i < length && feeds_needed > 0; ++i)
			if(text[i] == '\n')
				--feeds_needed;
		if(feeds_needed > 0)
			return no_line;
		start = i;
	}
	int end = start;
	while(end < length && text[end] != '\n')
		++end;
	return std::string(text + start, (size_t)(end - start));
}

namespace StringUtils
{

void getPosition(const std::string& text, unsigned int index, unsigned int& line_out, unsigned int& col_out)
{
	line_out = 0;
	col_out = 0;
	if(index >= text.size())
		return;
	for(unsigned int i = 0; i < index; ++i)
	{
		if(text[i] == '\n')
		{
			++line_out;
			col_out = 0;
		}
		else
			++col_out;
	}
}

std::string replaceCharacter(const std::string& s, char src, char dst)
{
	// replaceChar edits in place, so it works on a copy and s stays as it was.
	std::string r = s;
	replaceChar(r, src, dst);
	return r;
}

} // namespace StringUtils

std::string systemErrorText(int errnum)
{
	char buf[256];
	// The GNU strerror_r returns the text, which may or may not be in buf.
	return std::string(strerror_r(errnum, buf, sizeof(buf)));
}
