#pragma once

#include <string>

// Sink for progress text: each print call is one line (the sink adds the line end).
class PrintOutput
{
public:
	virtual ~PrintOutput() {}
	virtual void print(const std::string& text) = 0;
};
