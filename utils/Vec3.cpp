#include "utils/Vec3.h"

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
std::string Vec3<float>::toString() const
{
	return "(" + fixed(x, 6) + "," + fixed(y, 6) + "," + fixed(z, 6) + ")";
}

template <>
std::string Vec3<double>::toString() const
{
	return "(" + fixed(x, 5) + "," + fixed(y, 5) + "," + fixed(z, 5) + ")";
}
