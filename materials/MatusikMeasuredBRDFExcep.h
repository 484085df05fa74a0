/*
 * Carries the BRDF reader's failure message, which the cache rethrows with a prefix.
 */
#pragma once

#include <string>

class MatusikMeasuredBRDFExcep
{
public:
	explicit MatusikMeasuredBRDFExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
