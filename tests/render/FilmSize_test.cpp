// The film bound: width x height x super-sample factor squared, in 64 bits, at most TavrinDriver::MAX_FILM_PIXELS.
#include "render/TavrinDriver.h"
#include "render/TavrinDriverExcep.h"

#include <gtest/gtest.h>

TEST(FilmSize, FilmsUpToTheBoundPassAndLargerOnesAreRefusedNamingTheirSizes)
{
	const struct
	{
		int width, height, factor;
		bool refused;
	} cases[] = {
	    {8192, 4096, 2, false}, // 2^27 film pixels exactly
	    {7680, 4320, 2, false}, // 8K UHD
	    {8193, 4096, 2, true},      {11586, 11586, 1, true},
	    {46341, 46341, 2, true},    // 2^32 and more: overflows 32 bits
	    {65536, 65536, 32, true},   // 2^42 film pixels
	    {100000, 100000, 32, true}, // the largest sides and factor
	};
	for(const auto& c : cases)
	{
		RendererSettings s;
		s.width = c.width;
		s.height = c.height;
		s.super_sample_factor = c.factor;
		s.margin = 4 * c.factor;
		std::string error;
		try
		{
			TavrinDriver::checkFilmSize(s);
		}
		catch(const TavrinDriverExcep& e)
		{
			error = e.what();
		}
		const std::string sizes = "The film of width " + std::to_string(c.width) + ", height " +
		                          std::to_string(c.height) + " and super_sample_factor " + std::to_string(c.factor) +
		                          " has ";
		EXPECT_EQ(error.rfind(sizes, 0) == 0, c.refused)
		    << c.width << " " << c.height << " " << c.factor << ": " << error;
		if(!c.refused)
		{
			EXPECT_EQ(error, "");
		}
	}
}
