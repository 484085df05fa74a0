#include "lang/BuiltinMaths.h"
#include "utils/ConPrint.h"

#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace
{

// Shader print lines and console lines share one lock: printed at the same time from two threads,
// every line arrives whole.
TEST(ConsoleLock, ShaderPrintLinesAndConsoleLinesNeverMix)
{
	const int num_lines = 2000;
	const std::string shader_line(60, 's'), console_line(60, 'c');
	testing::internal::CaptureStdout();
	std::thread shader(
	    [&]
	    {
		    for(int i = 0; i < num_lines; ++i)
			    Lang::printLine(shader_line);
	    });
	std::thread console(
	    [&]
	    {
		    for(int i = 0; i < num_lines; ++i)
			    conPrint(console_line);
	    });
	shader.join();
	console.join();
	std::istringstream in(testing::internal::GetCapturedStdout());
	int shader_count = 0, console_count = 0;
	for(std::string line; std::getline(in, line);)
	{
		if(line == shader_line)
			++shader_count;
		else if(line == console_line)
			++console_count;
		else
			FAIL() << "mixed line: " << line;
	}
	EXPECT_EQ(shader_count, num_lines);
	EXPECT_EQ(console_count, num_lines);
}

} // namespace
