/*
 * Prints 2x2 matrices, with the float and double versions sharing one template.
 */
#include "utils/Matrix2.h"

#include "utils/StringUtils.h"

// floatToString and doubleToString with 4 decimals print a float alike.
template <class T>
static std::string matrix2ToString(const Matrix2<T>& m)
{
	return "|" + doubleToString(m.e[0], 4) + "," + doubleToString(m.e[1], 4) + "|\n|" + doubleToString(m.e[2], 4) +
	       "," + doubleToString(m.e[3], 4) + "|";
}

// Only float and double get a definition; toString on another element type would compile but not
// link.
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
