/*
 * Carries the message of a failed load from the BRDF cache.
 */
#pragma once

#include <string>

class AdaptiveMeasuredBRDFDataExcep
{
public:
	explicit AdaptiveMeasuredBRDFDataExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
