#include "render/TavrinVersion.h"

#include <gtest/gtest.h>
#include <regex>

TEST(TavrinVersion, DescriptionIsOneLineWithThreePartNumber)
{
	const std::string d = tavrinVersionDescription();
	EXPECT_TRUE(std::regex_match(d, std::regex(R"(Tavrin Renderer v[0-9]+\.[0-9]+\.[0-9]+, Linux 64-bit build\.)")))
	    << d;
}
