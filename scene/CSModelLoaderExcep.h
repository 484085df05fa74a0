#pragma once

#include <string>

// The exception of CSModelLoader: one message string naming the model.
class CSModelLoaderExcep
{
public:
	explicit CSModelLoaderExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
