#pragma once

#include <string>

// The exception of IESData (the profile cache): one message string.
class IESDataExcep
{
public:
	explicit IESDataExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
