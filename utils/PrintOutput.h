#pragma once

#include <string>

// Sink for the progress text of long operations. print writes the text as one line (the sink
// adds the line end); printStr writes the text as it is. Implementations say whether they lock.
class PrintOutput
{
public:
	virtual ~PrintOutput() {}
	virtual void print(const std::string& text) = 0;
	virtual void printStr(const std::string& text) = 0;
};
