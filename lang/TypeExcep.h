#pragma once

#include <string>

namespace Lang
{

// The exception of the type-name lookup: one message string.
class TypeExcep
{
public:
	explicit TypeExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};

} // namespace Lang
