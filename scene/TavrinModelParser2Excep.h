#pragma once

#include <string>

// The exception of TavrinModelParser2: one message string.
class TavrinModelParser2Excep
{
public:
	explicit TavrinModelParser2Excep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
