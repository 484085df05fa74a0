#pragma once

#include <string>

// Thrown when a scalar parameter cannot be built (a shader that does not compile).
class ScalarMatParameterExcep
{
public:
	explicit ScalarMatParameterExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
