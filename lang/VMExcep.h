#pragma once

#include <string>

namespace Lang
{

// Compile and build errors of the shading language: one message string.
class VMExcep
{
public:
	explicit VMExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};

} // namespace Lang
