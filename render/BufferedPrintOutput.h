#pragma once

#include "utils/PrintOutput.h"

#include <string>
#include <vector>

// Keeps progress text instead of showing it: one entry per call, in call order, with no line end
// added by either operation. The text is dropped with the object. No lock.
class BufferedPrintOutput final : public PrintOutput
{
public:
	void print(const std::string& text) override { entries.push_back(text); }
	void printStr(const std::string& text) override { entries.push_back(text); }

	const std::vector<std::string>& getEntries() const { return entries; }

private:
	std::vector<std::string> entries;
};
