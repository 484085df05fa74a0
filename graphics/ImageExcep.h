#pragma once

#include <string>

// The exception of Image: one message string.
class ImageExcep
{
public:
	explicit ImageExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
