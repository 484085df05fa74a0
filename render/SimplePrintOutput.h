#pragma once

#include "utils/PrintOutput.h"

// Progress text of the command line's offline tone mapping, straight to standard output. No lock:
// one thread uses an object at a time.
class SimplePrintOutput final : public PrintOutput
{
public:
	// The text and a line end, flushed.
	void print(const std::string& text) override;
	// The text alone.
	void printStr(const std::string& text) override;
};
