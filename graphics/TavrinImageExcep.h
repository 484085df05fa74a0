#pragma once

#include <string>

// The exception of the resumable render image (tvi): one message string.
class TavrinImageExcep
{
public:
	explicit TavrinImageExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
