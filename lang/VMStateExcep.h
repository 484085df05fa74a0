#pragma once

#include <string>

namespace Lang
{

// Evaluation-time errors of a shader program: one message string.
class VMStateExcep
{
public:
	explicit VMStateExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};

} // namespace Lang
