#pragma once

#include <string>

// The exception of the apertures: one message string.
class ApertureExcep
{
public:
	explicit ApertureExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
