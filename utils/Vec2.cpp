/*
 * Defines toString for float and double only; calling it on other component types fails to link.
 */
#include "utils/Vec2.h"

#include "utils/StringUtils.h"

template <>
std::string Vec2<float>::toString() const
{
	return "(" + floatToString(x, 4) + "," + floatToString(y, 4) + ")";
}

template <>
std::string Vec2<double>::toString() const
{
	return "(" + doubleToString(x, 4) + "," + doubleToString(y, 4) + ")";
}
