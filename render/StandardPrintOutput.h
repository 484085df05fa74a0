#pragma once

#include "utils/PrintOutput.h"

// Progress text straight to standard output, for computations outside a render driver. No lock:
// one thread uses an object at a time.
class StandardPrintOutput final : public PrintOutput
{
public:
	// The text and a line end, flushed.
	void print(const std::string& text) override;
	// The text alone.
	void printStr(const std::string& text) override;
};
