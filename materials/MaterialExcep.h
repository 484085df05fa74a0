#pragma once

#include <string>

// Thrown by material constructors (bad parameters) and by UV-set binding.
class MaterialExcep
{
public:
	explicit MaterialExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
