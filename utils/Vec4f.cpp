#include "utils/Vec4f.h"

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

std::string Vec4f::toString() const
{
	return "(" + fixed(x, 6) + "," + fixed(y, 6) + "," + fixed(z, 6) + "," + fixed(w, 6) + ")";
}
