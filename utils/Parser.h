#pragma once

#include <cassert>
#include <string>

// Forward-only cursor over a character buffer that it does not own, with small
// recognisers for numbers, literals, tokens and identifiers.
// Invariant: currentpos <= textsize; nothing reads at or beyond textsize, so the
// buffer needs no terminating zero. Recognisers never throw: they consume what
// they recognise and return true, or return false. Number parsing allocates nothing.
// A false from parseDouble/parseFloat leaves the cursor where it was and out untouched.
class Parser
{
public:
	Parser();
	Parser(const char* text, unsigned int textsize);
	~Parser();

	// Points at a new buffer, position 0.
	void reset(const char* text, unsigned int textsize);

	// [+-] digits [. digits] [(e|E|d|D) [+-] digits] [f|F], with at least one mantissa digit.
	// Arithmetic is plain double arithmetic digit by digit, not a correctly rounded conversion.
	bool parseDouble(double& out);
	bool parseFloat(float& out);
	// [+-] digits, wrapping in 32 bits. True when the cursor moved (a lone sign gives 0 and true).
	bool parseInt(int& out);
	// True when [+-] digits '.' stands at the cursor; never moves the cursor.
	bool fractionalNumberNext();
	// Consumes literal when it stands at the cursor; else leaves the cursor.
	bool parseString(const std::string& literal);
	// Token readers: clear token, then read a maximal run; false (cursor kept) when none starts here.
	bool parseNonWSToken(std::string& token);
	bool parseAlphaToken(std::string& token);
	bool parseIdentifier(std::string& token); // [A-Za-z_][A-Za-z0-9_]*

	// Skips space, tab, carriage return and line feed.
	inline void parseWhiteSpace()
	{
		while(currentpos < textsize && isWhitespace(text[currentpos]))
			++currentpos;
	}

	bool eof() const { return currentpos >= textsize; }
	// The character at the cursor; only when !eof().
	char current() const
	{
		assert(currentpos < textsize);
		return text[currentpos];
	}
	const char* getText() const { return text; }
	unsigned int getTextSize() const { return textsize; }
	unsigned int getCurrentPos() const { return currentpos; }
	void setCurrentPos(unsigned int pos)
	{
		assert(pos <= textsize);
		currentpos = pos;
	}

	static bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
	static bool isNumeric(char c) { return c >= '0' && c <= '9'; }
	static bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

	// Callers may read and move the position directly, keeping currentpos <= textsize.
	const char* text;
	unsigned int currentpos;
	unsigned int textsize;
	char decimal_separator;
};
