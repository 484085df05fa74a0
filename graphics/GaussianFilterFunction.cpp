/*
 * A Gaussian with peak 1 at x = 0, left unnormalised because FilterFunction::getFilterData divides
 * by the kernel sum.
 */
#include "graphics/GaussianFilterFunction.h"

#include "utils/StringUtils.h"

#include <cassert>
#include <cmath>

GaussianFilterFunction::GaussianFilterFunction(double sigma_)
    : sigma(sigma_)
{
	assert(sigma > 0);
}

double GaussianFilterFunction::eval(double x) const
{
	// At the cut the curve has fallen to exp(-4.5), about 0.011.
	if(std::fabs(x) > 3.0 * sigma)
		return 0.0;
	return std::exp(-x * x / (2.0 * sigma * sigma));
}

std::string GaussianFilterFunction::description() const
{
	return "gaussian (standard_deviation=" + doubleToString(sigma, 6) + ")";
}
