/*
 * Carries the message of a BRDF table that was rejected.
 */
#pragma once

#include <string>

class AdaptiveMeasuredBRDFExcep
{
public:
	explicit AdaptiveMeasuredBRDFExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
