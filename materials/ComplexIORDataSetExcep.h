/*
 * Carries a failed load's message; not a std::exception, so catch it by name.
 */
#pragma once

#include <string>

class ComplexIORDataSetExcep
{
public:
	explicit ComplexIORDataSetExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
