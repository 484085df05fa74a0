#pragma once

#include <string>

// Thrown by a model stream handler on bad model data: one message string.
class ModelLoadingStreamHandlerExcep
{
public:
	explicit ModelLoadingStreamHandlerExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
