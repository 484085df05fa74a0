/*
 * Times the tone mapper on a large synthetic picture and prints the mean of several runs.
 */
#include "graphics/ToneMapperTest.h"

#include "graphics/Image.h"
#include "graphics/LinearToneMapper.h"
#include "utils/StringUtils.h"
#include "utils/Timer.h"

#include <iostream>

void ToneMapperTest::test()
{
	const unsigned int size = 3000;
	Image in(size, size);
	// The largest index is 8999999, below 2^24, so each one converts to float exactly.
	for(size_t i = 0; i < in.numPixels(); ++i)
		in.getPixel(i) = Image::ColourType((float)i);
	const LinearToneMapper mapper(1.f);
	const Matrix3<float> identity = Matrix3<float>::identity();
	Image out;
	mapper.toneMapImage(identity, in, out);

	const int num_runs = 5;
	Timer timer;
	// These runs write to a picture that already has its final size.
	for(int i = 0; i < num_runs; ++i)
		mapper.toneMapImage(identity, in, out);
	std::cout << "timer.getSecondsElapsed() / N: " + doubleToString(timer.getSecondsElapsed() / num_runs, 5) + "\n";
	std::cout.flush();
}
