#pragma once

// The test entry of the command line. This build has none built in.
class TestSuite
{
public:
	// Says so on the console and ends the process with exit status 1.
	[[noreturn]] static void test();
};
