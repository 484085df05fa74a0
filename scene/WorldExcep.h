#pragma once

#include <string>

// The exception of World: one message string.
class WorldExcep
{
public:
	explicit WorldExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
