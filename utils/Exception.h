#pragma once

#include <string>

namespace Tavrin
{

// The exception of the Tavrin namespace: one message string.
class Exception
{
public:
	explicit Exception(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};

} // namespace Tavrin
