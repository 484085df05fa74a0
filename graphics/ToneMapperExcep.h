#pragma once

#include <string>

// The exception of the tone mappers: one message string.
class ToneMapperExcep
{
public:
	explicit ToneMapperExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
