#pragma once

#include <string>

// A texture file that cannot be found or decoded.
class TextureServerExcep
{
public:
	explicit TextureServerExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
