#pragma once

#include "graphics/FilterFunction.h"

// The box of radius 0.5 output pixel: the plain mean of each super-sampled block.
class BoxFilterFunction : public FilterFunction
{
public:
	BoxFilterFunction() {}
	double supportRadius() const override { return 0.5; }
	double eval(double x) const override;
	std::string description() const override;
};
