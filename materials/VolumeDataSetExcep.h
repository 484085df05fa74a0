/*
 * Carries the message of a failed volume load; not a std::exception.
 */
#pragma once

#include <string>

class VolumeDataSetExcep
{
public:
	explicit VolumeDataSetExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
