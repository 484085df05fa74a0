#pragma once

#include <string>

// The exception of IESDatum (reading one profile file): one message string.
class IESDatumExcep
{
public:
	explicit IESDatumExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
