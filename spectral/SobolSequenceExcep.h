/*
 * Carries a message; it has no std::exception base, so handlers must name this type.
 */
#pragma once

#include <string>

class SobolSequenceExcep
{
public:
	explicit SobolSequenceExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
