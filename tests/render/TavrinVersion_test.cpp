/*
 * Checks that the version description has its fixed wording on one line and that the version
 * number is three groups of digits separated by points.
 */
#include "render/TavrinVersion.h"

#include <gtest/gtest.h>

TEST(TavrinVersion, DescriptionIsOneLineWithThreePartNumber)
{
	const std::string d = tavrinVersionDescription();
	EXPECT_EQ(d, "Tavrin Renderer v" + tavrin_version + ", Linux 64-bit build.");
	// Three decimal numbers separated by points.
	int parts = 1;
	for(char c : tavrin_version)
	{
		if(c == '.')
			++parts;
		else
			EXPECT_TRUE(c >= '0' && c <= '9') << tavrin_version;
	}
	EXPECT_EQ(parts, 3);
	EXPECT_EQ(d.find('\n'), std::string::npos);
}
