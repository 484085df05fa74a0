/*
 * Carries the cache's failure message; catch it by this type, not std::exception.
 */
#pragma once

#include <string>

class MeasuredBRDFDataExcep
{
public:
	explicit MeasuredBRDFDataExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
