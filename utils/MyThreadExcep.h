#pragma once

#include <string>

// The exception of MyThread: one message string.
class MyThreadExcep
{
public:
	explicit MyThreadExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
