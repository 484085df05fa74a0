#pragma once

#include <string>

// The exception of the geometry code: one message string.
class GeometryExcep
{
public:
	explicit GeometryExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
