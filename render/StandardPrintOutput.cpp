/*
 * Sends text to standard output, where only print forces a flush.
 */
#include "render/StandardPrintOutput.h"

#include <iostream>

void StandardPrintOutput::print(const std::string& text)
{
	std::cout << text << std::endl;
}

void StandardPrintOutput::printStr(const std::string& text)
{
	std::cout << text;
}
