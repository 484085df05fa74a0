#pragma once

#include "graphics/FilterFunction.h"

// exp(-x^2 / (2 sigma^2)) truncated at 3 sigma, sigma in output pixels.
class GaussianFilterFunction : public FilterFunction
{
public:
	explicit GaussianFilterFunction(double sigma);
	double supportRadius() const override { return 3.0 * sigma; }
	double eval(double x) const override;
	std::string description() const override;

private:
	double sigma;
};
