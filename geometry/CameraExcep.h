#pragma once

#include <string>

// The exception of Camera: one message string.
class CameraExcep
{
public:
	explicit CameraExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
