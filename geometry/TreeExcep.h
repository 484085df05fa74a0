#pragma once

#include <string>

namespace qz
{

// The exception of the tree code (builders and the cache loader): one message string.
class TreeExcep
{
public:
	explicit TreeExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};

} // namespace qz
