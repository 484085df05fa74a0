/*
 * Turns source text into the token list that the parser walks. One loop skips white space and
 * comments, picks the kind of token from its first character and leaves the cursor just past what
 * it read. A failure throws at once with the position text built here, so the caller gets either a
 * complete list or none.
 */
#include "lang/Lexer.h"

#include "lang/LexerExcep.h"
#include "utils/Parser.h"
#include "utils/StringUtils.h"

#include <cstring>

namespace Lang
{

namespace
{
// Longest first, so "<=" wins over "<".
const char* const symbols[] = {"<=", ">=", "==", "!=", "&&", "||", "+", "-", "*", "/", "<", ">", "(", ")", ",", ":"};

} // namespace

std::string Lexer::positionText(const std::string& text, unsigned int index)
{
	unsigned int line, col;
	if(index >= text.size() && !text.empty())
	{
		// End of input: just after the last character.
		StringUtils::getPosition(text, (unsigned int)text.size() - 1, line, col);
		if(text.back() == '\n')
		{
			line++;
			col = 0;
		}
		else
			col++;
	}
	else
		StringUtils::getPosition(text, index, line, col);
	return " (line " + ::toString(line + 1) + ", column " + ::toString(col + 1) + ")";
}

std::vector<Token> Lexer::process(const std::string& text)
{
	std::vector<Token> tokens;
	::Parser p(text.data(), (unsigned int)text.size());
	while(true)
	{
		p.parseWhiteSpace();
		if(p.eof())
			break;
		const char c = p.current();
		Token t;
		t.pos = p.getCurrentPos();
		// Tested before the token is read, so exactly MAX_TOKENS are accepted and a comment may
		// still follow them.
		if(c != '#' && tokens.size() >= MAX_TOKENS)
			throw LexerExcep("Program too large: more than " + ::toString((unsigned long)MAX_TOKENS) + " tokens" +
			                 positionText(text, t.pos));
		if(c == '#')
		{
			while(!p.eof() && p.current() != '\n')
				p.currentpos++;
			continue;
		}
		if(::Parser::isNumeric(c))
		{
			if(p.fractionalNumberNext())
			{
				// digits "." [digits] [(e|E|d|D) [+-] digits] [f|F]; an exponent letter without digits is not part of
				// it.
				t.kind = Token::REAL_LITERAL;
				size_t end = t.pos;
				while(end < text.size() && ::Parser::isNumeric(text[end]))
					end++;
				end++; // "."
				while(end < text.size() && ::Parser::isNumeric(text[end]))
					end++;
				if(end < text.size() && std::strchr("eEdD", text[end]))
				{
					size_t e = end + 1;
					if(e < text.size() && (text[e] == '+' || text[e] == '-'))
						e++;
					if(e < text.size() && ::Parser::isNumeric(text[e]))
					{
						while(e < text.size() && ::Parser::isNumeric(text[e]))
							e++;
						end = e;
					}
				}
				if(end < text.size() && (text[end] == 'f' || text[end] == 'F'))
					end++;
				::Parser literal(text.data() + t.pos, (unsigned int)(end - t.pos));
				// The slice must be consumed whole, so a part that parseFloat leaves over is an
				// error and not a new token.
				if(!literal.parseFloat(t.real_value) || !literal.eof())
					throw LexerExcep("Malformed real literal" + positionText(text, t.pos));
				p.setCurrentPos((unsigned int)end);
			}
			else
			{
				t.kind = Token::INT_LITERAL;
				while(!p.eof() && ::Parser::isNumeric(p.current()))
				{
					// Digits past 2^32 are consumed but not added, so the product cannot overflow
					// 64 bits: 99999999999 stops at 9999999999 after ten digits and is then cut to
					// 4294967296.
					if(t.int_value < (1ull << 32))
						t.int_value = t.int_value * 10 + (uint64_t)(p.current() - '0');
					p.currentpos++;
				}
				if(t.int_value > (1ull << 32))
					t.int_value = 1ull << 32;
			}
			t.text = text.substr(t.pos, p.getCurrentPos() - t.pos);
		}
		else if(::Parser::isAlpha(c) || c == '_')
		{
			p.parseIdentifier(t.text);
			if(t.text == "def")
				t.kind = Token::KEYWORD_DEF;
			else if(t.text == "true" || t.text == "false")
			{
				t.kind = Token::BOOL_LITERAL;
				t.bool_value = t.text == "true";
			}
			else
				t.kind = Token::IDENTIFIER;
		}
		else if(c == '"')
		{
			t.kind = Token::STRING_LITERAL;
			p.currentpos++;
			bool closed = false;
			while(!p.eof())
			{
				const char d = p.current();
				p.currentpos++;
				if(d == '"')
				{
					closed = true;
					break;
				}
				// A backslash escapes just a quote or another backslash; before other characters
				// it is kept, so a backslash and an n stay two characters.
				if(d == '\\' && !p.eof() && (p.current() == '"' || p.current() == '\\'))
				{
					t.text += p.current();
					p.currentpos++;
				}
				else
					t.text += d;
			}
			if(!closed)
				throw LexerExcep("Unterminated string literal" + positionText(text, t.pos));
		}
		else
		{
			bool found = false;
			for(const char* sym : symbols)
				if(p.parseString(sym))
				{
					t.kind = Token::SYMBOL;
					t.text = sym;
					found = true;
					break;
				}
			// A lone =, & or | matches no symbol and ends here.
			if(!found)
			{
				const std::string shown =
				    (c >= 32 && c < 127) ? std::string(1, c) : "\\x" + ::toHexString((unsigned char)c);
				throw LexerExcep("Unexpected character '" + shown + "'" + positionText(text, t.pos));
			}
		}
		tokens.push_back(t);
	}
	// The parser reads its current token without a bounds check and relies on this closing entry.
	Token end;
	end.kind = Token::END_OF_INPUT;
	end.pos = (unsigned int)text.size();
	tokens.push_back(end);
	return tokens;
}

} // namespace Lang
