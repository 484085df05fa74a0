/*
 * Pins what the Parser's recognisers accept, where they leave the cursor and what they do to the
 * output variable. Tables of short texts cover the corner cases, exact comparisons cover the
 * arithmetic, and a seeded random run checks that the cursor stays within the text. Failures
 * differ by recogniser: parseDouble and parseFloat leave the output alone, parseInt sets it to
 * zero, and the token functions clear the string.
 */
#include "utils/Parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace
{

// A heap copy of s with no terminating zero, so that ASan reports any read past the end.
class ExactBuffer
{
public:
	// An empty text still gets a one-byte block, so the parser receives a valid pointer together
	// with a length of zero.
	explicit ExactBuffer(const std::string& s)
	    : size((unsigned int)s.size())
	    , data(new char[s.empty() ? 1 : s.size()])
	{
		std::memcpy(data.get(), s.data(), s.size());
	}
	// Passes on just the pointer and the length, so the buffer has to stay alive while the parser
	// is in use.
	Parser parser() const { return Parser(data.get(), size); }

	unsigned int size;
	std::unique_ptr<char[]> data;
};

// Exposes the exact representation of a double; memcpy avoids reading it through a pointer of the
// wrong type.
uint64_t bits(double x)
{
	uint64_t b;
	std::memcpy(&b, &x, sizeof(b));
	return b;
}

} // namespace

TEST(Parser, ParseDoubleForms)
{
	struct Case
	{
		const char* text;
		bool ok;
		double value;
		unsigned int end; // cursor after a successful parse
	};
	// An exponent letter followed by a non-digit is consumed and counts as exponent zero, so "1ex"
	// gives 1 with the cursor at 2. When the text ends there instead, as in "1e" or "1e-", the
	// whole parse fails. One trailing f or F is taken as part of the number, while "0x10" stops
	// after its zero.
	const Case cases[] = {
	    {"5.", true, 5.0, 2},      {".5", true, 0.5, 2},         {"-.5", true, -0.5, 3},   {"+2", true, 2.0, 2},
	    {"1e3", true, 1000.0, 3},  {"1E+3", true, 1000.0, 4},    {"1d3", true, 1000.0, 3}, {"1D3", true, 1000.0, 3},
	    {"2.5e-1", true, 0.25, 6}, {"1ex", true, 1.0, 2},        {"1e+x", true, 1.0, 3},   {"1.5f", true, 1.5, 4},
	    {"1.5F ", true, 1.5, 4},   {"0x10", true, 0.0, 1},       {"1.5.3", true, 1.5, 3},  {"42 7", true, 42.0, 2},
	    {"-0", true, -0.0, 2},     {"1e400", true, INFINITY, 5}, {"1e-400", true, 0.0, 6}, {"007", true, 7.0, 3},
	    {"", false, 0, 0},         {".", false, 0, 0},           {"-", false, 0, 0},       {"+", false, 0, 0},
	    {"-.", false, 0, 0},       {"1e", false, 0, 0},          {"1e-", false, 0, 0},     {"x1", false, 0, 0},
	    {"e5", false, 0, 0},       {" 1", false, 0, 0},          {"-x", false, 0, 0},      {"f", false, 0, 0},
	};
	for(const Case& c : cases)
	{
		const ExactBuffer buf(c.text);
		Parser p = buf.parser();
		// A value that no case expects, so a failed parse that wrote to the output would be
		// noticed.
		double x = 123.0;
		EXPECT_EQ(p.parseDouble(x), c.ok) << c.text;
		if(c.ok)
		{
			EXPECT_EQ(x, c.value) << c.text;
			// -0.0 == 0.0 holds, so the comparison above cannot tell whether "-0" kept its sign.
			EXPECT_EQ(std::signbit(x), std::signbit(c.value)) << c.text;
			EXPECT_EQ(p.currentpos, c.end) << c.text;
		}
		else
		{
			EXPECT_EQ(x, 123.0) << c.text;
			EXPECT_EQ(p.currentpos, 0u) << c.text;
		}
	}
}

TEST(Parser, ParseDoubleArithmeticIsDigitByDigit)
{
	const ExactBuffer buf("0.3");
	Parser p = buf.parser();
	double x = 0;
	ASSERT_TRUE(p.parseDouble(x));
	// The sum 3 * 0.1 rounds to one unit in the last place above the double nearest to 0.3, whose
	// pattern ends in 3.
	EXPECT_EQ(bits(x), 0x3FD3333333333334ull);
	EXPECT_EQ(x, 0.0 + 3 * 0.1);
	EXPECT_NE(x, 0.3);

	// The exponent is applied with pow.
	const ExactBuffer e("-1.234567e-3");
	p = e.parser();
	ASSERT_TRUE(p.parseDouble(x));
	// Repeats the parser's steps in the same order: each digit is scaled by a place value that is
	// itself multiplied by 0.1. The comparison is exact, so another order or a division could
	// round differently and fail.
	double m = 1.0;
	double f = 0.1;
	for(int d : {2, 3, 4, 5, 6, 7})
	{
		m += d * f;
		f *= 0.1;
	}
	EXPECT_EQ(x, std::pow(10.0, -3.0) * -m);
}

TEST(Parser, ParseDoubleHugeExponentWrapsWithoutUndefinedBehaviour)
{
	// 4294967297 wraps to 1 in 32 bits.
	const ExactBuffer buf("2e4294967297");
	Parser p = buf.parser();
	double x = 0;
	ASSERT_TRUE(p.parseDouble(x));
	// The wrapped exponent 1 gives 2 * 10.
	EXPECT_EQ(x, 20.0);
	EXPECT_EQ(p.currentpos, buf.size);
	// 2147483648 wraps to -2147483648; negated it must not overflow.
	const ExactBuffer neg("1e-2147483648");
	p = neg.parser();
	ASSERT_TRUE(p.parseDouble(x));
	// Infinity shows that the negated exponent became +2147483648, a value that a 32-bit int
	// cannot hold but a double can.
	EXPECT_EQ(x, INFINITY);
}

TEST(Parser, ParseFloatNarrows)
{
	const ExactBuffer buf("0.1f,");
	Parser p = buf.parser();
	float f = 0;
	ASSERT_TRUE(p.parseFloat(f));
	// The digits are summed in double and narrowed once at the end; the cursor at 4 shows that the
	// suffix was taken and the comma was not.
	EXPECT_EQ(f, (float)(0.0 + 1 * 0.1));
	EXPECT_EQ(p.currentpos, 4u);
	const ExactBuffer bad("-");
	p = bad.parser();
	f = 9.0f;
	EXPECT_FALSE(p.parseFloat(f));
	EXPECT_EQ(f, 9.0f);
}

TEST(Parser, ParseInt)
{
	struct Case
	{
		const char* text;
		bool ok;
		int value;
		unsigned int end;
	};
	// A lone sign counts as a successful zero and moves the cursor by one. An empty text or a
	// wrong first character fails at 0, yet still replaces the 5 in x with zero.
	const Case cases[] = {
	    {"", false, 0, 0},
	    {"x", false, 0, 0},
	    {"-", true, 0, 1},
	    {"-a", true, 0, 1},
	    {"+", true, 0, 1},
	    {"42abc", true, 42, 2},
	    {"-17 ", true, -17, 3},
	    {"+8", true, 8, 2},
	    {"2147483647", true, 2147483647, 10},
	    {"-2147483648", true, -2147483647 - 1, 11},
	    {"2147483648", true, -2147483647 - 1, 10}, // wraps modulo 2^32
	    {"4294967297", true, 1, 10},
	};
	for(const Case& c : cases)
	{
		const ExactBuffer buf(c.text);
		Parser p = buf.parser();
		int x = 5;
		EXPECT_EQ(p.parseInt(x), c.ok) << c.text;
		EXPECT_EQ(x, c.value) << c.text;
		EXPECT_EQ(p.currentpos, c.end) << c.text;
	}
	// 10^20 - 1 modulo 2^32.
	const ExactBuffer big("99999999999999999999");
	// The number does not fit 64 bits either, but wrapping after each digit leaves the same
	// remainder as reducing the whole number once.
	Parser p = big.parser();
	int x = 0;
	ASSERT_TRUE(p.parseInt(x));
	EXPECT_EQ((uint32_t)x, 1661992959u);
}

TEST(Parser, FractionalNumberNextNeverMoves)
{
	struct Case
	{
		const char* text;
		bool expected;
	};
	// True needs an optional sign, at least one digit and then the point; digits after the point
	// are not required. So ".5" is refused here although parseDouble accepts it.
	const Case cases[] = {{"12.5", true},  {"-3.", true}, {"+0.", true}, {".5", false}, {"12", false},
	                      {"12e3", false}, {"-", false},  {"", false},   {"-.5", false}};
	for(const Case& c : cases)
	{
		const ExactBuffer buf(c.text);
		Parser p = buf.parser();
		EXPECT_EQ(p.fractionalNumberNext(), c.expected) << c.text;
		EXPECT_EQ(p.currentpos, 0u) << c.text;
	}
}

TEST(Parser, ParseString)
{
	const ExactBuffer buf("float4 x");
	Parser p = buf.parser();
	EXPECT_TRUE(p.parseString(""));
	EXPECT_EQ(p.currentpos, 0u);
	// Five characters match before the sixth differs, and the cursor must still not move.
	EXPECT_FALSE(p.parseString("floaty"));
	EXPECT_EQ(p.currentpos, 0u);
	EXPECT_TRUE(p.parseString("float"));
	EXPECT_EQ(p.currentpos, 5u);
	EXPECT_FALSE(p.parseString("4 xyz")); // longer than the rest
	EXPECT_EQ(p.currentpos, 5u);
	EXPECT_TRUE(p.parseString("4 x"));
	EXPECT_TRUE(p.eof());
	EXPECT_FALSE(p.parseString("a"));
}

TEST(Parser, Tokens)
{
	const ExactBuffer buf("_a1 b2c\t1a;x");
	Parser p = buf.parser();
	std::string token = "junk";
	EXPECT_TRUE(p.parseIdentifier(token));
	EXPECT_EQ(token, "_a1");
	// A failed token call empties the string, so no earlier token can be mistaken for a new one.
	EXPECT_FALSE(p.parseIdentifier(token)); // at a blank
	EXPECT_EQ(token, "");
	p.parseWhiteSpace();
	EXPECT_TRUE(p.parseAlphaToken(token));
	// Letters only: the digit in "b2c" ends this token, whereas the identifier above could include
	// its 1.
	EXPECT_EQ(token, "b");
	EXPECT_FALSE(p.parseAlphaToken(token));
	EXPECT_EQ(token, "");
	EXPECT_TRUE(p.parseNonWSToken(token));
	EXPECT_EQ(token, "2c");
	p.parseWhiteSpace();
	const unsigned int before = p.currentpos;
	EXPECT_FALSE(p.parseIdentifier(token));
	EXPECT_EQ(token, "");
	EXPECT_EQ(p.currentpos, before);
	EXPECT_TRUE(p.parseNonWSToken(token));
	EXPECT_EQ(token, "1a;x");
	EXPECT_TRUE(p.eof());
	EXPECT_FALSE(p.parseNonWSToken(token));
	EXPECT_FALSE(p.parseAlphaToken(token));
	EXPECT_FALSE(p.parseIdentifier(token));
	p.parseWhiteSpace();
	EXPECT_EQ(p.currentpos, p.textsize);
}

TEST(Parser, WhitespaceAndReset)
{
	const ExactBuffer buf(" \t\r\n\v1");
	Parser p = buf.parser();
	p.parseWhiteSpace();
	EXPECT_EQ(p.currentpos, 4u); // vertical tab is not whitespace
	const ExactBuffer other("7");
	p.reset(other.data.get(), other.size);
	EXPECT_EQ(p.currentpos, 0u);
	EXPECT_EQ(p.decimal_separator, '.');
	int x = 0;
	EXPECT_TRUE(p.parseInt(x));
	EXPECT_EQ(x, 7);

	Parser empty;
	EXPECT_TRUE(empty.eof());
	double d = 1;
	EXPECT_FALSE(empty.parseDouble(d));
	// x still held 7, so the zero checked next was written by the failing call.
	EXPECT_FALSE(empty.parseInt(x));
	EXPECT_EQ(x, 0);
}

// Random texts over the number alphabet, each in an exact-size heap buffer: every recogniser
// keeps the cursor within the text (ASan catches any read past it), and well-formed numbers
// agree with strtod.
TEST(Parser, RandomTextsStayInsideTheBuffer)
{
	// A fixed seed lets a failing text be produced again.
	std::mt19937 rng(12345);
	const char alphabet[] = "0123456789+-.eEdDfFx _a\n";
	// The array size counts the terminating zero, so the last usable index is the size minus 2.
	std::uniform_int_distribution<int> char_dist(0, (int)sizeof(alphabet) - 2);
	std::uniform_int_distribution<int> len_dist(0, 24);
	for(int iter = 0; iter < 20000; ++iter)
	{
		std::string s;
		const int len = len_dist(rng);
		for(int i = 0; i < len; ++i)
			s.push_back(alphabet[char_dist(rng)]);
		const ExactBuffer buf(s);
		Parser p = buf.parser();
		std::string token;
		while(!p.eof())
		{
			const unsigned int before = p.currentpos;
			double d;
			float f;
			int n;
			// The iteration number chooses the recognisers, so one text meets the same group until
			// it is used up.
			switch((unsigned)iter % 4u)
			{
			case 0:
				p.parseDouble(d);
				break;
			case 1:
				p.parseFloat(f);
				p.fractionalNumberNext();
				break;
			case 2:
				p.parseInt(n);
				p.parseString("e+");
				break;
			default:
				p.parseIdentifier(token);
				p.parseAlphaToken(token);
				break;
			}
			p.parseWhiteSpace();
			ASSERT_LE(p.currentpos, p.textsize) << s;
			// When nothing moved the cursor, the run up to the next whitespace is skipped as one
			// token; without this the loop would never end on a text such as "x".
			if(p.currentpos == before && !p.parseNonWSToken(token))
				p.currentpos++; // at a whitespace byte we could not skip: not expected
			ASSERT_LE(p.currentpos, p.textsize) << s;
		}
	}

	std::uniform_real_distribution<double> mant(-1000.0, 1000.0);
	std::uniform_int_distribution<int> expo(-30, 30);
	for(int iter = 0; iter < 2000; ++iter)
	{
		char text[64];
		const int n = std::snprintf(text, sizeof(text), "%.9fe%d", mant(rng), expo(rng));
		const ExactBuffer buf(std::string(text, (size_t)n));
		Parser p = buf.parser();
		double x = 0;
		ASSERT_TRUE(p.parseDouble(x)) << text;
		EXPECT_EQ(p.currentpos, buf.size) << text;
		const double ref = std::strtod(text, nullptr);
		// The tolerance is relative, because the digit-by-digit sum and pow round a little
		// differently from strtod and the values span some sixty powers of ten.
		EXPECT_NEAR(x, ref, std::fabs(ref) * 1e-13) << text;
	}
}
