/*
 * Formats the four lanes as text, read through the union's named floats.
 */
#include "utils/Vec4f.h"

#include "utils/StringUtils.h"

std::string Vec4f::toString() const
{
	return "(" + floatToString(x) + "," + floatToString(y) + "," + floatToString(z) + "," + floatToString(w) + ")";
}
