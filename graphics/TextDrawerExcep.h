#pragma once

#include <string>

// The exception of the text overlay: one message string.
class TextDrawerExcep
{
public:
	explicit TextDrawerExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
