#pragma once

#include <string>

// The exception of the render driver: one message string.
class TavrinDriverExcep
{
public:
	explicit TavrinDriverExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
