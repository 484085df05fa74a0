#pragma once

#include <string>

// Thrown when a displacement parameter cannot be built (a shader that does not compile).
class DisplaceMatParameterExcep
{
public:
	explicit DisplaceMatParameterExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
