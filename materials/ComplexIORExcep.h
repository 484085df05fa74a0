/*
 * Carries a failed lookup's message; not a std::exception, so catch it by name.
 */
#pragma once

#include <string>

class ComplexIORExcep
{
public:
	explicit ComplexIORExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
