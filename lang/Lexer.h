#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Lang
{

// One token of shading-language text. pos is the byte index of its first character.
struct Token
{
	enum Kind
	{
		IDENTIFIER,
		KEYWORD_DEF,
		BOOL_LITERAL,
		INT_LITERAL,
		REAL_LITERAL,
		STRING_LITERAL,
		SYMBOL,
		END_OF_INPUT
	};

	Kind kind;
	std::string text;        // identifier, symbol, string contents, or the literal as written
	uint64_t int_value = 0;  // INT_LITERAL magnitude, saturated at 2^32
	float real_value = 0;    // REAL_LITERAL
	bool bool_value = false; // BOOL_LITERAL
	unsigned int pos = 0;
};

// Splits text into tokens, ending with END_OF_INPUT. White space is space, tab, CR and LF; "#" starts a
// comment to the end of the line. Throws LexerExcep "Unexpected character 'c' (line L, column C)" and
// "Unterminated string literal (line L, column C)"; lines and columns count from 1. A text of more than
// MAX_TOKENS tokens is refused as it is split ("Program too large: ..."), so that a huge text costs no more
// than that many tokens.
class Lexer
{
public:
	static constexpr size_t MAX_TOKENS = 3000000;

	static std::vector<Token> process(const std::string& text);

	// " (line L, column C)" for the byte at index.
	static std::string positionText(const std::string& text, unsigned int index);
};

} // namespace Lang
