/*
 * Carries a message to the handler; std::exception is not its base.
 */
#pragma once

#include <string>

class ColourSpaceConverterExcep
{
public:
	explicit ColourSpaceConverterExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
