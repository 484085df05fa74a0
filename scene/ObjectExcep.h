#pragma once

#include <string>

// The exception of Object: one message string.
class ObjectExcep
{
public:
	explicit ObjectExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
