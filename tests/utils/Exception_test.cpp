/*
 * Checks that a thrown Tavrin::Exception returns its message unchanged.
 */
#include "utils/Exception.h"

#include <gtest/gtest.h>

TEST(TavrinException, HoldsItsMessage)
{
	try
	{
		throw Tavrin::Exception("Something failed.");
	}
	catch(const Tavrin::Exception& e)
	{
		EXPECT_EQ(e.what(), "Something failed.");
	}
}
