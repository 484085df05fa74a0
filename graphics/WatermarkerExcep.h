#pragma once

#include <string>

// The exception of the logo overlay: one message string.
class WatermarkerExcep
{
public:
	explicit WatermarkerExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
