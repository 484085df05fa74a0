#pragma once

#include <string>

// Thrown when a spectrum parameter cannot be built (a shader that does not compile).
class SpectrumMatParameterExcep
{
public:
	explicit SpectrumMatParameterExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
