/*
 * Carries the message of a failed cache load; not derived from std::exception.
 */
#pragma once

#include <string>

class MatusikMeasuredBRDFDataExcep
{
public:
	explicit MatusikMeasuredBRDFDataExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
