#pragma once

#include <string>

// The exception of the model format registry and of every model decoder: a file that cannot be read, a syntax
// error, an unsupported extension. One message string.
class ModelFormatDecoderExcep
{
public:
	explicit ModelFormatDecoderExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};
