/*
 * Reads numbers, literals and tokens from a character range and moves currentpos past what it
 * accepts. The text is neither copied nor owned, so it must outlive its use here; it needs no
 * terminator, because positions are tested against textsize before a character is read. A method
 * that returns false leaves currentpos where it was, so a caller can try another one at the same
 * place.
 */
#include "utils/Parser.h"

#include <cmath>
#include <cstdint>

// The size of zero keeps the null text from being read until reset supplies another.
Parser::Parser()
    : text(nullptr)
    , currentpos(0)
    , textsize(0)
    , decimal_separator('.')
{
}

Parser::Parser(const char* text_, unsigned int textsize_)
    : text(text_)
    , currentpos(0)
    , textsize(textsize_)
    , decimal_separator('.')
{
}

Parser::~Parser() {}

// Starts again at the beginning of the new text; decimal_separator stays as it is.
void Parser::reset(const char* text_, unsigned int textsize_)
{
	text = text_;
	textsize = textsize_;
	currentpos = 0;
}

// Works on the local pos and stores it only on success; out is likewise untouched on failure.
bool Parser::parseDouble(double& out)
{
	const unsigned int start = currentpos;
	const char* const t = text;
	const unsigned int size = textsize;
	unsigned int pos = currentpos;

	if(pos >= size)
		return false;

	double sign = 1.0;
	if(t[pos] == '+')
		++pos;
	else if(t[pos] == '-')
	{
		sign = -1.0;
		++pos;
	}

	// Digits on one side of the separator are enough: "5." and ".5" are numbers, "." is not.
	bool digits_read = false;
	double m = 0.0;
	while(pos < size && isNumeric(t[pos]))
	{
		m = m * 10.0 + (double)(t[pos] - '0');
		++pos;
		digits_read = true;
	}

	if(pos < size && t[pos] == decimal_separator)
	{
		++pos;
		// f is the value of the current decimal place: "2.25" adds 2 * 0.1 and then 5 * 0.01 to 2,
		// up to rounding.
		double f = 0.1;
		while(pos < size && isNumeric(t[pos]))
		{
			m = m + (double)(t[pos] - '0') * f;
			f = f * 0.1;
			++pos;
			digits_read = true;
		}
	}

	if(!digits_read)
	{
		currentpos = start;
		return false;
	}

	double value = sign * m;
	if(pos < size && (t[pos] == 'e' || t[pos] == 'E' || t[pos] == 'd' || t[pos] == 'D'))
	{
		++pos;
		// A text that ends on the exponent mark or its sign, as "2e" or "2e-" does, fails as a
		// whole and is not read as 2.
		if(pos >= size)
		{
			currentpos = start;
			return false;
		}
		double exp_sign = 1.0;
		if(t[pos] == '+')
			++pos;
		else if(t[pos] == '-')
		{
			exp_sign = -1.0;
			++pos;
		}
		if(pos >= size)
		{
			currentpos = start;
			return false;
		}
		// 32-bit accumulation with two's-complement wrap, as the text format defines it.
		uint32_t e = 0;
		while(pos < size && isNumeric(t[pos]))
		{
			e = e * 10u + (uint32_t)(t[pos] - '0');
			++pos;
		}
		// For "1.5e-2" this is 10^-2 * 1.5, about 0.015.
		value = std::pow(10.0, exp_sign * (double)(int32_t)e) * value;
	}

	out = value;
	// The suffix is consumed too, so the next read starts behind the whole literal.
	if(pos < size && (t[pos] == 'f' || t[pos] == 'F'))
		++pos;
	currentpos = pos;
	return true;
}

bool Parser::parseFloat(float& out)
{
	double x;
	if(!parseDouble(x))
		return false;
	out = (float)x;
	return true;
}

bool Parser::parseInt(int& out)
{
	if(currentpos >= textsize)
	{
		out = 0;
		return false;
	}

	bool negative = false;
	bool sign_read = false;
	if(text[currentpos] == '+' || text[currentpos] == '-')
	{
		negative = text[currentpos] == '-';
		sign_read = true;
		++currentpos;
	}

	if(currentpos >= textsize || !isNumeric(text[currentpos]))
	{
		// A lone sign counts as read: "-x" gives 0 and true with the position on x, while "x"
		// gives 0 and false.
		out = 0;
		return sign_read;
	}

	// Unsigned accumulation: overflow wraps modulo 2^32 instead of being undefined.
	uint32_t v = 0;
	while(currentpos < textsize && isNumeric(text[currentpos]))
	{
		v = v * 10u + (uint32_t)(text[currentpos] - '0');
		++currentpos;
	}
	// Negating while unsigned lets "-2147483648" through: v is 2147483648, which an int could not
	// hold before the sign is applied.
	out = (int32_t)(negative ? 0u - v : v);
	return true;
}

// Only looks ahead and leaves currentpos alone. Digits must come before the full stop: "12." and
// "-1.5" qualify, "12" and ".5" do not.
bool Parser::fractionalNumberNext()
{
	unsigned int pos = currentpos;
	if(pos < textsize && (text[pos] == '+' || text[pos] == '-'))
		++pos;
	if(pos >= textsize || !isNumeric(text[pos]))
		return false;
	while(pos < textsize && isNumeric(text[pos]))
		++pos;
	return pos < textsize && text[pos] == '.';
}

bool Parser::parseString(const std::string& literal)
{
	// Compared with what remains, so the loop cannot run past the text. An empty literal matches
	// anywhere, even at the end.
	if(literal.size() > textsize - currentpos)
		return false;
	for(size_t i = 0; i < literal.size(); ++i)
		if(text[currentpos + i] != literal[i])
			return false;
	currentpos += (unsigned int)literal.size();
	return true;
}

namespace
{

bool isIdentifierStart(char c)
{
	return Parser::isAlpha(c) || c == '_';
}

bool isIdentifierChar(char c)
{
	return Parser::isAlpha(c) || Parser::isNumeric(c) || c == '_';
}

bool isNonWhitespace(char c)
{
	return !Parser::isWhitespace(c);
}

// Reads a maximal run [start char][continue char]* into token.
template <bool (*Start)(char), bool (*Continue)(char)>
bool parseToken(Parser& p, std::string& token)
{
	// Cleared before the test, so a failed read leaves an empty token and not the previous one.
	token.clear();
	if(p.currentpos >= p.textsize || !Start(p.text[p.currentpos]))
		return false;
	const unsigned int begin = p.currentpos;
	++p.currentpos;
	while(p.currentpos < p.textsize && Continue(p.text[p.currentpos]))
		++p.currentpos;
	token.assign(p.text + begin, p.currentpos - begin);
	return true;
}

} // namespace

// Leading white space is not skipped: at a blank this returns false.
bool Parser::parseNonWSToken(std::string& token)
{
	return parseToken<isNonWhitespace, isNonWhitespace>(*this, token);
}

bool Parser::parseAlphaToken(std::string& token)
{
	return parseToken<isAlpha, isAlpha>(*this, token);
}

// A digit may follow but not start an identifier: "x1+2" yields "x1", "1x" fails.
bool Parser::parseIdentifier(std::string& token)
{
	return parseToken<isIdentifierStart, isIdentifierChar>(*this, token);
}
