/*
 * Checks the text helpers of StringUtils: number conversion in both directions, case and affixes,
 * whitespace, file extensions, splitting, quoted tokens and positions in a text. Larger groups are
 * tables of results and expected strings walked by one loop, while the rest are direct
 * comparisons. Error tests go through excepMessage, which turns a thrown StringUtilsExcep into its
 * message so that it can be compared like any other string.
 */
#include "utils/StringUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Both sides are text, so calls to different functions fit in one table; they run while the table
// is being built.
struct FormatCase
{
	std::string got;
	std::string expected;
};

// Returning a marker when nothing is thrown makes a missing exception show up as an ordinary
// mismatch beside the expected message.
std::string excepMessage(void (*f)(const std::string&), const std::string& arg)
{
	try
	{
		f(arg);
	}
	catch(const StringUtilsExcep& e)
	{
		return e.what();
	}
	return "<no exception>";
}

} // namespace

TEST(StringUtils, NumberToText)
{
	// Exact ties go to the even digit: 2.25 gives 2.2 and 2.5 gives 2, but 3.5 gives 4. A float
	// asked for 12 or 20 decimals stops at nine, while a double gets all 20. The smallest int is
	// written as a subtraction because 2147483648 does not fit in an int.
	const FormatCase cases[] = {
	    {toString(0u), "0"},
	    {toString(4294967295u), "4294967295"},
	    {intToString(-17), "-17"},
	    {intToString(-2147483647 - 1), "-2147483648"},
	    {toString(18446744073709551615ull), "18446744073709551615"},
	    {toString((unsigned long)12345), "12345"},
	    {floatToString(1.5f), "1.500000"},
	    {floatToString(100.0f), "100.000000"},
	    {floatToString(0.1f, 20), "0.100000001"},
	    {floatToString(0.1f, 12), "0.100000001"},
	    {floatToString(2.25f, 1), "2.2"},
	    {doubleToString(0.1, 20), "0.10000000000000000555"},
	    {doubleToString(2.0, 12), "2.000000000000"},
	    {doubleToString(2.5, 0), "2"},
	    {doubleToString(3.5, 0), "4"},
	    {doubleToString(-0.0004, 3), "-0.000"},
	    {doubleToStringScientific(12345.678, 2), "1.23E+04"},
	    {doubleToStringScientific(1234.0, 3), "1.234E+03"},
	    {doubleToStringScientific(1.0e-300, 1), "1.0E-300"},
	    {boolToString(true), "true"},
	    {boolToString(false), "false"},
	    {toHexString(0), "0"},
	    {toHexString(255), "FF"},
	    {toHexString(0xFFFFFFFFFFFFFFFFull), "FFFFFFFFFFFFFFFF"},
	    {toStringStrStream(4000000000u), "4000000000"},
	};
	for(const FormatCase& c : cases)
		EXPECT_EQ(c.got, c.expected);
}

TEST(StringUtils, LongFormattedNumbersAreNotCut)
{
	const std::string s = doubleToString(1.0e300, 2);
	// 1e300 has 301 digits before the point, then the point and two decimals follow. A small fixed
	// buffer would cut this.
	EXPECT_EQ(s.size(), 301u + 3u);
	EXPECT_EQ(s.substr(0, 5), "10000");
	EXPECT_EQ(s.substr(s.size() - 3), ".00");
	EXPECT_EQ(doubleToString(-1.0e300, 0).size(), 302u);
}

TEST(StringUtils, GetNiceByteSize)
{
	// The unit is chosen from the byte count before rounding: 1073741823 is one byte short of a
	// GB, so it stays in MB and rounds up to 1024.000. GB is the largest unit, so 5 * 2^40 bytes
	// show as 5120 GB.
	const FormatCase cases[] = {
	    {getNiceByteSize(0), "0 B"},
	    {getNiceByteSize(512), "512 B"},
	    {getNiceByteSize(1023), "1023 B"},
	    {getNiceByteSize(1024), "1.000 KB"},
	    {getNiceByteSize(1536), "1.500 KB"},
	    {getNiceByteSize(1048575), "1023.999 KB"},
	    {getNiceByteSize(1048576), "1.000 MB"},
	    {getNiceByteSize(1073741823), "1024.000 MB"},
	    {getNiceByteSize(1073741824), "1.000 GB"},
	    {getNiceByteSize(5ull << 40), "5120.000 GB"},
	};
	for(const FormatCase& c : cases)
		EXPECT_EQ(c.got, c.expected);
}

TEST(StringUtils, StringToNumber)
{
	// The signed and floating-point readers skip leading blanks and stop at the first character
	// that doesn't fit, whereas stringToUInt64 rejects both.
	EXPECT_EQ(stringToInt("12abc"), 12);
	EXPECT_EQ(stringToInt(" 42"), 42);
	EXPECT_EQ(stringToInt("-2147483648"), -2147483647 - 1);
	EXPECT_EQ(stringToInt("+7"), 7);
	EXPECT_EQ(stringToDouble("1.5e3x"), 1500.0);
	EXPECT_EQ(stringToDouble("0x10"), 16.0);
	EXPECT_EQ(stringToDouble("0.3"), 0.3); // correctly rounded, unlike Parser
	EXPECT_EQ(stringToFloat("0.1"), 0.1f);
	// Empty text is zero here, although stringToInt and stringToDouble throw on it.
	EXPECT_EQ(stringToUInt64(""), 0u);
	EXPECT_EQ(stringToUInt64("007"), 7u);
	EXPECT_EQ(stringToUInt64("18446744073709551615"), 18446744073709551615ull);
	// Leading zeros must not count towards overflow, so a limit on the text's length would be
	// wrong.
	EXPECT_EQ(stringToUInt64("00000000000000000000000000018446744073709551615"), 18446744073709551615ull);
	EXPECT_EQ(stringToUInt64("10000000000000000000"), 10000000000000000000ull);
}

TEST(StringUtils, StringToNumberErrors)
{
	struct ErrorCase
	{
		void (*f)(const std::string&);
		std::string arg;
		std::string message;
	};
	// The lambdas drop the return value and capture nothing, so they convert to the plain function
	// pointer that ErrorCase holds.
	auto toInt = [](const std::string& s) { stringToInt(s); };
	auto toDouble = [](const std::string& s) { stringToDouble(s); };
	auto toFloat = [](const std::string& s) { stringToFloat(s); };
	auto toUInt64 = [](const std::string& s) { stringToUInt64(s); };
	// For "1a2b" the message names 'b', the last bad character and not the first.
	// 18446744073709551616 is the largest value plus one, so it fits until its final digit is
	// added; the longer numbers are already too large after multiplying by ten.
	const ErrorCase cases[] = {
	    {toInt, "", "Failed to convert '' to an int."},
	    {toInt, "abc", "Failed to convert 'abc' to an int."},
	    {toInt, "-", "Failed to convert '-' to an int."},
	    {toInt, "2147483648", "Failed to convert '2147483648' to an int."},
	    {toInt, "-99999999999999999999", "Failed to convert '-99999999999999999999' to an int."},
	    {toDouble, "x1.5", "Failed to convert 'x1.5' to a double."},
	    {toDouble, "", "Failed to convert '' to a double."},
	    {toFloat, "e5", "Failed to convert 'e5' to a float."},
	    {toUInt64, "1a2b", "Failed to convert '1a2b' to an uint64: Invalid character 'b'"},
	    {toUInt64, "-1", "Failed to convert '-1' to an uint64: Invalid character '-'"},
	    {toUInt64, " 1", "Failed to convert ' 1' to an uint64: Invalid character ' '"},
	    {toUInt64, "18446744073709551616",
	     "Failed to convert '18446744073709551616' to an uint64: Value is too large."},
	    {toUInt64, "20000000000000000000",
	     "Failed to convert '20000000000000000000' to an uint64: Value is too large."},
	    {toUInt64, "100000000000000000000",
	     "Failed to convert '100000000000000000000' to an uint64: Value is too large."},
	    {toUInt64, "99999999999999999999",
	     "Failed to convert '99999999999999999999' to an uint64: Value is too large."},
	};
	for(const ErrorCase& c : cases)
		EXPECT_EQ(excepMessage(c.f, c.arg), c.message) << c.arg;
}

TEST(StringUtils, HexReaders)
{
	// Bad input gives 0 and no exception, so callers can't tell it from a real zero. The prefix
	// must be a lowercase "0x" with at least one digit after it, and at most 8 digits fit here or
	// 16 in the 64-bit form.
	EXPECT_EQ(hexStringToUInt("0xff"), 255u);
	EXPECT_EQ(hexStringToUInt("0xDEADBEEF"), 0xDEADBEEFu);
	EXPECT_EQ(hexStringToUInt("0XFF"), 0u);
	EXPECT_EQ(hexStringToUInt("0x"), 0u);
	EXPECT_EQ(hexStringToUInt("0x123456789"), 0u);
	EXPECT_EQ(hexStringToUInt("0x1g"), 0u);
	EXPECT_EQ(hexStringToUInt("1xff"), 0u);
	EXPECT_EQ(hexStringTo64UInt("0xFFFFFFFFFFFFFFFF"), 0xFFFFFFFFFFFFFFFFull);
	EXPECT_EQ(hexStringTo64UInt("0x1FFFFFFFFFFFFFFFF"), 0u);
	EXPECT_EQ(hexStringTo64UInt("0x0123456789abcdef"), 0x0123456789ABCDEFull);
	EXPECT_EQ(hexCharToUInt('7'), 7u);
	EXPECT_EQ(hexCharToUInt('a'), 10u);
	EXPECT_EQ(hexCharToUInt('F'), 15u);
	EXPECT_EQ(hexCharToUInt('g'), 0u);
}

TEST(StringUtils, CaseAndAffixes)
{
	// Only ASCII letters change. The bytes C3 89 are a UTF-8 capital E with acute accent and must
	// survive whole.
	EXPECT_EQ(toLowerCase("AbC\xC3\x89z"), "abc\xC3\x89z");
	// '@' and '[' are the neighbours of 'A' and 'Z' in ASCII, as '`' is of 'a', so they catch a
	// range check that is off by one.
	EXPECT_EQ(toUpperCase("abc\xC3\xA9Z@["), "ABC\xC3\xA9Z@[");
	EXPECT_EQ(toLowerCase('Q'), 'q');
	EXPECT_EQ(toUpperCase('`'), '`');
	EXPECT_TRUE(hasPrefix("abc", ""));
	EXPECT_TRUE(hasPrefix("abc", "ab"));
	EXPECT_FALSE(hasPrefix("abc", "Ab"));
	EXPECT_FALSE(hasPrefix("ab", "abc"));
	EXPECT_TRUE(hasSuffix("abc", "bc"));
	EXPECT_TRUE(hasSuffix("abc", ""));
	EXPECT_FALSE(hasSuffix("bc", "abc"));
	EXPECT_EQ(eatPrefix("abc", "ab"), "c");
	// Text without the given prefix or suffix comes back unchanged, so the result alone does not
	// show whether anything was removed.
	EXPECT_EQ(eatPrefix("abc", "b"), "abc");
	EXPECT_EQ(eatSuffix("scene.tvs", ".tvs"), "scene");
	EXPECT_EQ(eatSuffix("scene.tvs", ".TVS"), "scene.tvs");
	EXPECT_TRUE(containsString("hello", "lo"));
	EXPECT_TRUE(containsString("hello", "hello"));
	EXPECT_TRUE(containsString("hello", ""));
	EXPECT_FALSE(containsString("hello", "hello!"));
	EXPECT_FALSE(containsString("hello", "ol"));
	EXPECT_EQ(getNumMatches("a,b,,c", ','), 3u);
	std::string s = "a-b-c";
	// Edits the string in place, while replaceCharacter below returns the changed text.
	replaceChar(s, '-', '+');
	EXPECT_EQ(s, "a+b+c");
	EXPECT_EQ(StringUtils::replaceCharacter("x.y.z", '.', '/'), "x/y/z");
	EXPECT_EQ(getTailSubString("abcd", 1), "bcd");
	EXPECT_EQ(getTailSubString("abcd", 4), "");
	// A start beyond the end gives empty text, where std::string::substr would throw.
	EXPECT_EQ(getTailSubString("abcd", 100), "");
	EXPECT_EQ(getPrefixBeforeDelim("key=value=x", '='), "key");
	EXPECT_EQ(getPrefixBeforeDelim("novalue", '='), "novalue");
	EXPECT_EQ(getPrefixBeforeDelim("=x", '='), "");
	const std::string original = "shared text";
	const std::string copy = forceCopyString(original);
	EXPECT_EQ(copy, original);
	// Equal text is not enough: the copy must own a separate buffer.
	EXPECT_NE(copy.data(), original.data());
}

TEST(StringUtils, Whitespace)
{
	EXPECT_EQ(eatTailWhitespace(" \t\r\n"), "");
	EXPECT_EQ(eatTailWhitespace(" a b \n"), " a b");
	EXPECT_EQ(eatTailWhitespace("a\v"), "a\v"); // vertical tab is not whitespace
	EXPECT_EQ(eatHeadWhitespace("\t\n a b "), "a b ");
	EXPECT_EQ(eatHeadWhitespace("  "), "");
	// Removes blanks inside the text too, unlike the head and tail versions. The form feed stays
	// because it isn't counted as whitespace.
	EXPECT_EQ(eatWhitespace(" a\tb\nc\rd \f"), "abcd\f");
	std::vector<std::string> tokens = {"first"};
	tokenise("  two words \n", tokens);
	// New tokens are appended to what the vector already holds, so a caller wanting a fresh list
	// must clear it first.
	EXPECT_EQ(tokens, (std::vector<std::string>{"first", "two", "words"}));
	tokenise(" \t ", tokens);
	EXPECT_EQ(tokens.size(), 3u);
}

TEST(StringUtils, Extensions)
{
	EXPECT_EQ(getExtension("scene.tvs"), "tvs");
	EXPECT_EQ(getExtension("archive.tar.gz"), "gz");
	// The text is cut at the last dot wherever it stands, so a dot in a folder name counts when
	// the file has none.
	EXPECT_EQ(getExtension("dir.old/file"), "old/file");
	EXPECT_EQ(getExtension("noext"), "");
	EXPECT_EQ(getExtension("trailing."), "");
	// The dot stays here; eatDotAndExtension removes it as well.
	EXPECT_EQ(eatExtension("a.b"), "a.");
	EXPECT_EQ(eatExtension("ab"), "ab");
	EXPECT_EQ(eatDotAndExtension("a.b"), "a");
	EXPECT_EQ(eatDotAndExtension("a."), "a");
	EXPECT_EQ(eatDotAndExtension("ab"), "ab");
	// Case is ignored, but the dot is required, which is why "apng" and "png" fail below.
	EXPECT_TRUE(hasExtension("a.PNG", "png"));
	EXPECT_TRUE(hasExtension("IMAGE.PNG", "png"));
	EXPECT_TRUE(hasExtension(".png", "png"));
	EXPECT_FALSE(hasExtension("png", "png"));
	EXPECT_FALSE(hasExtension("apng", "png"));
	EXPECT_FALSE(hasExtension("a.jpg", "png"));
}

TEST(StringUtils, SplitJoinPad)
{
	// Empty pieces are dropped, so joining the result doesn't restore the original text.
	EXPECT_EQ(split("a,,b,", ','), (std::vector<std::string>{"a", "b"}));
	EXPECT_EQ(split("", ','), std::vector<std::string>{});
	EXPECT_EQ(split(",", ','), std::vector<std::string>{});
	EXPECT_EQ(split("abc", ','), std::vector<std::string>{"abc"});
	EXPECT_EQ(StringUtils::join(std::vector<std::string>{}, ", "), "");
	EXPECT_EQ(StringUtils::join(std::vector<std::string>{"one"}, ", "), "one");
	EXPECT_EQ(StringUtils::join(std::vector<std::string>{"a", "b", "c"}, ", "), "a, b, c");
	EXPECT_EQ(StringUtils::join(std::set<std::string>{"c", "a", "b"}, " "), "a b c");
	EXPECT_EQ(leftPad("7", '0', 3), "007");
	// The width is a minimum; longer text is not cut.
	EXPECT_EQ(leftPad("1234", '0', 3), "1234");
	EXPECT_EQ(rightPad("ab", '.', 4), "ab..");
	EXPECT_EQ(rightPad("abcd", '.', 4), "abcd");
}

TEST(StringUtils, QuotesOnStreams)
{
	std::ostringstream out;
	writeToQuote(out, "two words");
	EXPECT_EQ(out.str(), "\"two words\"");

	// readQuote strips the quotes and accepts bare words too. A quote that never closes runs to
	// the end of the stream.
	std::istringstream in("plain \"two words\" third \"one\" \"open end");
	std::string s;
	readQuote(in, s);
	EXPECT_EQ(s, "plain");
	readQuote(in, s);
	EXPECT_EQ(s, "two words");
	readQuote(in, s);
	EXPECT_EQ(s, "third");
	readQuote(in, s);
	EXPECT_EQ(s, "one");
	readQuote(in, s);
	EXPECT_EQ(s, "open end");

	// readInToken also keeps a quoted phrase together, but leaves its quotes on.
	std::istringstream tokens("\"a b c\" next \"single\" after");
	readInToken(tokens, s);
	EXPECT_EQ(s, "\"a b c\"");
	readInToken(tokens, s);
	EXPECT_EQ(s, "next");
	readInToken(tokens, s);
	EXPECT_EQ(s, "\"single\"");
	readInToken(tokens, s);
	EXPECT_EQ(s, "after");

	std::istringstream unterminated("\"a b ");
	readInToken(unterminated, s);
	// The trailing blank is kept and no closing quote is added.
	EXPECT_EQ(s, "\"a b ");
}

TEST(StringUtils, PositionsAndLines)
{
	// Starting both at 9 shows that the zeros below are really written.
	unsigned int line = 9, col = 9;
	// Lines and columns count from 0: index 4 is the 'd', the second character of the second line.
	// Index 2 is the line break, which still belongs to the line it ends, and index 5 lies past
	// the text and gives 0, 0.
	StringUtils::getPosition("ab\ncd", 4, line, col);
	EXPECT_EQ(line, 1u);
	EXPECT_EQ(col, 1u);
	StringUtils::getPosition("ab\ncd", 2, line, col);
	EXPECT_EQ(line, 0u);
	EXPECT_EQ(col, 2u);
	StringUtils::getPosition("ab\ncd", 5, line, col);
	EXPECT_EQ(line, 0u);
	EXPECT_EQ(col, 0u);

	const char* text = "one\ntwo\n";
	const int len = (int)std::strlen(text);
	EXPECT_EQ(getLineFromText(0, text, len), "one");
	// Lines count from 1 here, with 0 treated like 1. The final line break opens an empty third
	// line, so 4 is the first number with no line.
	EXPECT_EQ(getLineFromText(1, text, len), "one");
	EXPECT_EQ(getLineFromText(2, text, len), "two");
	EXPECT_EQ(getLineFromText(3, text, len), "");
	EXPECT_EQ(getLineFromText(4, text, len), "---no such line---");
	EXPECT_EQ(getLineFromText(2, text, 0), "---no such line---");
	// The first 5 characters are "one", a line break and "t".
	EXPECT_EQ(getLineFromText(2, text, 5), "t"); // never reads past length
}
