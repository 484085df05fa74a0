#pragma once

#include <string>

// The exception of TavrinScenePacker: one message string.
class TavrinScenePackerExcep
{
public:
	explicit TavrinScenePackerExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
