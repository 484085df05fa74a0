/*
 * Gives weight 1 up to and including distance 0.5, else 0.
 */
#include "graphics/BoxFilterFunction.h"

#include <cmath>

double BoxFilterFunction::eval(double x) const
{
	return std::fabs(x) <= 0.5 ? 1.0 : 0.0;
}

std::string BoxFilterFunction::description() const
{
	return "box";
}
