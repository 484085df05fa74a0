/*
 * Carries the bucketed reader's failure message, which the cache wraps in its own exception.
 */
#pragma once

#include <string>

class MeasuredBRDFExcep
{
public:
	explicit MeasuredBRDFExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
