#pragma once

#include <string>

namespace Lang
{

// Type-checking errors of the builder: one message string.
class VMInstructionBuilderExcep
{
public:
	explicit VMInstructionBuilderExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};

} // namespace Lang
