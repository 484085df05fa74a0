#include "utils/Matrix2.h"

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

template <class T>
static std::string matrix2ToString(const Matrix2<T>& m)
{
	return "|" + fixed(m.e[0], 4) + "," + fixed(m.e[1], 4) + "|\n|" + fixed(m.e[2], 4) + "," + fixed(m.e[3], 4) + "|";
}

template <>
std::string Matrix2<float>::toString() const
{
	return matrix2ToString(*this);
}

template <>
std::string Matrix2<double>::toString() const
{
	return matrix2ToString(*this);
}
