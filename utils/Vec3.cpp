/*
 * Formats vectors as text; the float form passes no decimal count, so floatToString's default
 * format decides its digits.
 */
#include "utils/Vec3.h"

#include "utils/StringUtils.h"

template <>
std::string Vec3<float>::toString() const
{
	return "(" + floatToString(x) + "," + floatToString(y) + "," + floatToString(z) + ")";
}

template <>
std::string Vec3<double>::toString() const
{
	return "(" + doubleToString(x, 5) + "," + doubleToString(y, 5) + "," + doubleToString(z, 5) + ")";
}
