#pragma once

#include <string>

// The exception of TavrinModelParser: one message string.
class TavrinModelParserExcep
{
public:
	explicit TavrinModelParserExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
