/*
 * Checks that Colour3 adds, subtracts and multiplies by component and scales from either side;
 * exact comparison works because these inputs and results are all exact in binary.
 */
#include "utils/Colour3.h"

#include <gtest/gtest.h>

TEST(Colour3, ComponentWiseArithmetic)
{
	const Colour3<float> a(1.f, 2.f, 3.f);
	const Colour3<float> b(0.5f, -1.f, 4.f);
	EXPECT_EQ(a + b, Colour3<float>(1.5f, 1.f, 7.f));
	EXPECT_EQ(a - b, Colour3<float>(0.5f, 3.f, -1.f));
	EXPECT_EQ(a * b, Colour3<float>(0.5f, -2.f, 12.f));
	EXPECT_EQ(a * 2.f, Colour3<float>(2.f, 4.f, 6.f));
	EXPECT_EQ(2.f * a, a * 2.f);

	Colour3<double> c(1.0, 1.0, 1.0);
	c += Colour3<double>(1.0, 2.0, 3.0);
	c *= 0.5;
	EXPECT_EQ(c, Colour3<double>(1.0, 1.5, 2.0));
	EXPECT_DOUBLE_EQ(Colour3<double>(1.0, 1.0, 1.0).luminance(), 1.0);
}
