#pragma once

#include <string>

namespace Lang
{

// Errors of the shading-language parser: one message string.
class ParserExcep
{
public:
	explicit ParserExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};

} // namespace Lang
