#pragma once

#include <string>

// The exception of every scene-file reader: one message string, usually ending with the element context
// "(In element 'name', around line L, column C)".
class SceneLoaderExcep
{
public:
	explicit SceneLoaderExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
