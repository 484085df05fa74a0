#pragma once

#include <string>

// What a render thread owns and drives: turns primary sample vectors into film samples. One per render
// thread, called in passes of run; reset when the render is reset; destroyed when the thread ends. A sampler
// destroyed at a normal end hands every sample it holds to the film.
class PathSampler
{
public:
	// Which part of the light a builder counts (the hybrid sampler splits it between two samplers).
	enum ILLUMINATION_TYPE
	{
		ILLUMINATION_ALL = 0,
		ILLUMINATION_DIRECT = 1,
		ILLUMINATION_INDIRECT = 2
	};

	virtual ~PathSampler() {}

	// Takes samples and hands them to the film, their values multiplied by scale; returns the number taken.
	virtual unsigned int run(double scale) = 0;
	virtual void reset() {}
	virtual std::string getStats(double a, double b) const = 0;
	virtual void resetStats() = 0;

	// Film scale: a * b (formed as a 32-bit unsigned) / n.
	static double getScale(unsigned int a, unsigned int b, double n) { return (double)(unsigned int)(a * b) / n; }
};
