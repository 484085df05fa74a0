#pragma once

#include <string>

// The exception of the picture readers and writers: one message string.
class ImFormatExcep
{
public:
	explicit ImFormatExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
