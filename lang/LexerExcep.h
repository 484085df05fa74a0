#pragma once

#include <string>

namespace Lang
{

// Errors of the shading-language lexer: one message string.
class LexerExcep
{
public:
	explicit LexerExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};

} // namespace Lang
