/*
 * Ends the process at once, so control never returns to the dispatcher.
 */
#include "render/TestSuite.h"

#include "utils/ConPrint.h"

void TestSuite::test()
{
	conPrint("BUILD_TESTS is not enabled, tests cannot be run.");
	exitProcessNow(1);
}
