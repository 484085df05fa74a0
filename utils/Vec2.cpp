#include "utils/Vec2.h"

#include <cstdio>

namespace
{
// printf "%1.<n>f" of the value.
std::string fixed(double x, int n)
{
	char buf[512];
	std::snprintf(buf, sizeof(buf), "%1.*f", n, x);
	return buf;
}
} // namespace

template <>
std::string Vec2<float>::toString() const
{
	return "(" + fixed(x, 4) + "," + fixed(y, 4) + ")";
}

template <>
std::string Vec2<double>::toString() const
{
	return "(" + fixed(x, 4) + "," + fixed(y, 4) + ")";
}
