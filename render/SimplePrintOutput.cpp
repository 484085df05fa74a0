/*
 * Writes text to standard output; print also flushes, printStr does not.
 */
#include "render/SimplePrintOutput.h"

#include <iostream>

void SimplePrintOutput::print(const std::string& text)
{
	std::cout << text << std::endl;
}

void SimplePrintOutput::printStr(const std::string& text)
{
	std::cout << text;
}
