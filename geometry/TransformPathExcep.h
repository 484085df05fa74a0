#pragma once

#include <string>

// The exception of TransformPath: one message string.
class TransformPathExcep
{
public:
	explicit TransformPathExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
