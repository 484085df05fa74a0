#pragma once

// The tone-mapping speed test of "--tonemapspeedtest": a 3000 x 3000 ramp (pixel i holds i in all
// channels) through a linear mapper of scale 1 and the identity matrix, once to warm up, then five
// timed runs; prints "timer.getSecondsElapsed() / N: " and the mean in seconds with 5 decimals.
class ToneMapperTest
{
public:
	static void test();
};
